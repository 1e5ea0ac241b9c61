#include "Trash.h"

#include <gio/gio.h>

#include <memory>

namespace qv {

namespace {

struct UnrefObject {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct FreeError {
    void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace

TrashOutcome MoveToTrash(const std::string& path)
{
    // The local file system directly: the default VFS may load modules that talk to a
    // desktop daemon, which a command-line run must not need.
    const std::unique_ptr<GFile, UnrefObject> file(g_vfs_get_file_for_path(g_vfs_get_local(), path.c_str()));
    GError* rawError = nullptr;
    TrashOutcome outcome;
    outcome.Moved = g_file_trash(file.get(), nullptr, &rawError) != FALSE;
    if (!outcome.Moved) {
        const std::unique_ptr<GError, FreeError> error(rawError);
        if (error) {
            outcome.NoTrash = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) != FALSE;
            outcome.Reason = error->message;
        }
    }
    return outcome;
}

}  // namespace qv
