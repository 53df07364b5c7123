#ifndef VORX_UTILS_FILE_LABEL_INTERNAL_H
#define VORX_UTILS_FILE_LABEL_INTERNAL_H

#include <vorxlabelmgr/label_context.h>

namespace vorx {
namespace utils {

// getFileSidFromXattr for the file open at fd, with the same lines, which
// name the file shown. An fd of -1 fails as a missing file would, with the
// reason its open left in errno.
int getFileSidFromDescriptor(int fd, const char* shown, vorx_id_t& id);

}  // namespace utils
}  // namespace vorx

#endif
