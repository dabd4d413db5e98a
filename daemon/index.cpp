// The index of the three trees.
