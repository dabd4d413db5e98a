#!/bin/bash
# Fails when a file of daemon/ includes what its stage may not use (the
# rules are in README.md). The include folders already hide the stages a
# library does not link; this also holds the rules they cannot: what plan/
# sees of localfs/, and that only store/ speaks SQL.
set -u
daemon=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$daemon")

declare -A allowed=(
  [model]=""
  [policy]="model"
  [plan]="model"
  [store]="model"
  [observe]="model policy"
  [execute]="model policy observe"
  [process]="model"
  [engine]="model policy plan store observe execute process"
)

# The daemon folder or localfs/ a quoted include from `dir` names; empty
# for anything else.
owner() {
  local dir=$1 name=$2 stage
  case $name in
    daemon/*/*) name=${name#daemon/}; echo "${name%%/*}"; return ;;
  esac
  if [[ -e $daemon/$dir/$name ]]; then echo "$dir"; return; fi
  for stage in "${!allowed[@]}"; do
    if [[ -e $daemon/$stage/$name ]]; then echo "$stage"; return; fi
  done
  if [[ -e $top/localfs/$name ]]; then echo localfs; fi
}

sqlite_include='#[[:space:]]*include[[:space:]]*<sqlite3\.h>'
quoted_include='#[[:space:]]*include[[:space:]]*"([^"]+)"'
failed=0
refuse() {
  echo "$1: $2" >&2
  failed=1
}

for dir in "${!allowed[@]}"; do
  [[ -d $daemon/$dir ]] || continue
  while IFS=: read -r file line text; do
    where="daemon/$dir/${file##*/}:$line"
    if [[ $text =~ $sqlite_include ]]; then
      [[ $dir == store ]] || refuse "$where" "only store/ speaks SQL; $dir/ may not include <sqlite3.h>"
      continue
    fi
    [[ $text =~ $quoted_include ]] || continue
    name=${BASH_REMATCH[1]}
    from=$(owner "$dir" "$name")
    case $from in
      "" | "$dir") ;;
      localfs)
        if [[ $dir == plan && ${name##*/} != fsmanagement.h ]]; then
          refuse "$where" "plan/ sees only localfs/fsmanagement.h of localfs/, not \"$name\""
        fi ;;
      *)
        if [[ " ${allowed[$dir]} " != *" $from "* ]]; then
          refuse "$where" "$dir/ may not include \"$name\" ($from/); it uses ${allowed[$dir]:-nothing of daemon/}"
        fi ;;
    esac
  done < <(grep -Hn '^[[:space:]]*#[[:space:]]*include' "$daemon/$dir"/*.h "$daemon/$dir"/*.cpp 2>/dev/null)
done
exit $failed
