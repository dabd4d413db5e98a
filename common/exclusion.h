// The fixed rules that keep some entries of either tree out of
// synchronisation: the recycle-bin folder, a few cache and desktop-index
// names, and names with characters the other side cannot hold.
#pragma once

class FileInfo;

// Where downloads land before they are put into place: a folder of the
// sync folder, so that the move into place is a rename on one disk, under
// a name these rules keep out of both trees.
inline constexpr char kDownloadFolder[] = ".dropbox.cache";

// True when the entry is excluded; judged on getName() and getFullPath()
// only, files and folders alike. Stateless, any thread.
bool IsFileExcluded(FileInfo* pFile);
