// Who is who on the NAS for the console: the people who may sign in (an
// account with its home folder under the homes root, never root) and the
// administrators (members of the admin group).
#pragma once

#include <string>
#include <vector>

namespace sky::web {

bool Is_Nas_Person(const std::string& user);
// Every such account, sorted by name.
std::vector<std::string> Nas_People();
bool Is_Group_Member(const std::string& user, const std::string& group);

}  // namespace sky::web
