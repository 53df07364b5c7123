#ifndef VORX_UTILS_TREE_WALK_H
#define VORX_UTILS_TREE_WALK_H

#include <string>
#include <vector>

#include "utils/dir_handle.h"

namespace vorx {
namespace utils {

// Appends the path of everything below the open directory `dir`, whose path
// text is `top`, to `list`, depth first, as traverseDirectory lists it.
// Nothing below `top` is followed through a symbolic link, and the walk holds
// a bounded number of directories open however deep the tree is. A
// subdirectory that cannot be opened is listed, warned about and skipped.
void walkTree(const std::string& top, DirHandle dir, std::vector<std::string>& list);

}  // namespace utils
}  // namespace vorx

#endif
