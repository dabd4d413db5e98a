"""Moving an entry, with everything below it, to another path of the same
account: the nodes keep their ids and revs, only their paths change.
Listings see a move as the old path deleted and the entries at the new
path; a change of letter case only is not listed unless the fake is
told to list it."""

from rules import RouteError, tagged, split_path, lower, check_names
from tree import Change


def _subtree(acct, node):
    """node and everything below it, each folder before what it holds."""
    out = [node]
    if node.tag == "folder":
        for child in sorted(acct.children.get(node.path_lower, {}).values(),
                            key=lambda n: n.path_lower):
            out.extend(_subtree(acct, child))
    return out


def _check(acct, src, to_parts, autorename, max_entries):
    """Every way the move can fail, before anything changes. Returns the
    name the entry gets."""
    if src.path_lower == "":
        raise RouteError(tagged("from_lookup", "malformed_path"))
    if not to_parts:
        raise RouteError(tagged("to", "malformed_path"))
    name = to_parts[-1]
    check_names(to_parts, "to")
    to_low = lower("/" + "/".join(to_parts))
    if to_low == src.path_lower:
        if name == src.name:
            raise RouteError(tagged("duplicated_or_nested_paths"))
        return name                      # letter case only: allowed
    if src.tag == "folder" and to_low.startswith(src.path_lower + "/"):
        raise RouteError(tagged("cant_move_folder_into_itself"))
    cur = ""
    for p in to_parts[:-1]:
        cur += "/" + lower(p)
        anc = acct.nodes.get(cur)
        if anc is not None and anc.tag != "folder":
            raise RouteError(tagged("to", "conflict", "file_ancestor"))
    existing = acct.nodes.get(to_low)
    if existing is not None:
        if not autorename:
            raise RouteError(tagged("to", "conflict", existing.tag))
        name = acct._free_name(to_low.rsplit("/", 1)[0], name)
    if max_entries is not None and len(_subtree(acct, src)) > max_entries:
        raise RouteError(tagged("too_many_files"))
    return name


def _take_out(acct, node, held):
    """Removes node and its subtree from the path maps; held keeps, per
    folder, the nodes it held."""
    if node.tag == "folder":
        kids = list(acct.children.pop(node.path_lower, {}).values())
        for child in kids:
            _take_out(acct, child, held)
        held[node.id] = kids
    del acct.nodes[node.path_lower]


def _place(acct, node, parent_lower, parent_display, held):
    """Gives node and its subtree their paths under a parent and puts them
    back into the maps."""
    node.path_lower = parent_lower + "/" + lower(node.name)
    node.path_display = parent_display + "/" + node.name
    acct.nodes[node.path_lower] = node
    acct.children[parent_lower][lower(node.name)] = node
    if node.tag == "folder":
        acct.children[node.path_lower] = {}
        for child in held.pop(node.id):
            _place(acct, child, node.path_lower, node.path_display, held)


def move(acct, from_path, to_path, autorename=False, list_case_renames=False,
         max_entries=10000):
    """Moves the entry at from_path (a path or "id:...") to to_path; returns
    the moved node. Raises the service's relocation errors as 409s."""
    src = acct.lookup(from_path, "from_lookup")
    to_parts = split_path(to_path, "to")
    name = _check(acct, src, to_parts, autorename, max_entries)
    case_only = lower("/" + "/".join(to_parts)) == src.path_lower
    old_parent = src.path_lower.rsplit("/", 1)[0]
    gone = Change(len(acct.journal), src, src.tag == "folder")
    parent_display = acct._ensure_parents(to_parts, "to")
    new_parent = lower("/" + "/".join(to_parts[:-1])) if len(to_parts) > 1 else ""
    acct.children[old_parent].pop(lower(src.name), None)
    held = {}
    _take_out(acct, src, held)
    src.name = name
    _place(acct, src, new_parent, parent_display, held)
    if case_only and not list_case_renames:
        return src
    if not case_only:
        gone.seq = len(acct.journal)
        acct.journal.append(gone)
    for node in _subtree(acct, src):
        acct.journal.append(Change(len(acct.journal), node))
    acct.changed.notify_all()
    return src
