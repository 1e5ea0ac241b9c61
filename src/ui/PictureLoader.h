#pragma once
// The main window's loader: reading a picture file with its header, the check that every
// row of it decodes, and the views the display box shows all run on worker threads; the
// window's thread only takes the finished results. A small QObject facade over its
// workers.
//
// Adding: each file asked for is loaded and checked on its own worker, several at once,
// and the results are handed out (Added or AddFailed) strictly in the order the files
// were asked for, whatever order the workers finish in. A group of files (the pictures of
// a page) is loaded the same way but handed out as one, all or nothing.
//
// Showing: the view last asked for is made on a worker and handed out by ViewReady; a
// view asked for earlier and no longer wanted is abandoned, and never handed out. Views
// made are kept in a cache under the window's budget, so showing them again is at once.

#include "PictureCache.h"

#include "JPEGImage.h"

#include <QImage>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

class PictureLoader : public QObject {
    Q_OBJECT
public:
    // Runs a piece of work somewhere other than the window's thread; among pieces
    // waiting, those of higher priority go first. The loader's own pool, one thread per
    // core, unless a test puts its own in (SetRunner) to choose the order work finishes.
    using Runner = std::function<void(std::function<void()> work, int priority)>;

    // The views are boxWidth x boxHeight.
    PictureLoader(int boxWidth, int boxHeight, QObject* parent = nullptr);
    // Abandons the work still running and waits until it has stopped.
    ~PictureLoader() override;
    PictureLoader(const PictureLoader&) = delete;
    PictureLoader& operator=(const PictureLoader&) = delete;

    void SetRunner(Runner runner);

    // ---- adding ----

    // Loads folder/name (the file system's bytes) and decodes it whole on a worker.
    // `tag` comes back with the result, for the caller to tell when it asked.
    void Add(const std::string& folder, const std::string& name, std::uint64_t tag = 0);
    // Loads (folder, name) pairs as one: each as Add loads it, after the adds asked for
    // before, but the pictures are handed out together by GroupLoaded, in the order
    // given, once every one has loaded; at the first that fails GroupFailed comes
    // instead, the others are dropped and none is handed out. `group` comes back with
    // either. No pairs, nothing happens: the caller has nothing to wait for.
    void AddGroup(const std::vector<std::pair<std::string, std::string>>& files, std::uint64_t group);
    // Forgets every add not handed out yet; those running stop soon after. A group not
    // handed out fails with EAbort.
    void CancelAdds();
    // While held, finished adds wait; the window holds them while one of its handlers
    // (and any box it shows) runs, so that an add never lands inside another action.
    void HoldAdds(bool hold);
    // Adds asked for since adding was last idle, and how many of them are handed out.
    int AddsRequested() const { return requested_; }
    int AddsDone() const { return done_; }
    bool Adding() const { return !adds_.empty(); }

    // ---- showing ----

    // The view when the cache holds it (it becomes the most recently used).
    std::optional<QImage> CachedView(const TJPEGImage& picture, ViewKind kind);
    // Asks for a view; it comes by ViewReady (or ViewFailed) unless another is asked for,
    // or DropViewRequest is called, first. The picture is kept alive by the worker.
    void RequestView(std::shared_ptr<const TJPEGImage> picture, ViewKind kind);
    // Nothing is wanted any more: the box shows something else.
    void DropViewRequest();
    // The picture is going away: its views are dropped and no work for it is handed out.
    void Forget(const TJPEGImage* picture);

    const PictureCache& Cache() const { return cache_; }
    ViewKey KeyOf(const TJPEGImage& picture, ViewKind kind) const;

    // No work running or waiting, nothing asked for.
    bool Idle() const;

signals:
    // An added file, in the order asked for: its picture and its view at natural size.
    void Added(const std::string& name, const std::shared_ptr<TJPEGPic>& picture, const QImage& naturalSize,
               std::uint64_t tag);
    // An added file that could not be loaded or decoded, in the same order.
    void AddFailed(const std::exception_ptr& error);
    // A group, in its turn among the adds: every picture, or the first error.
    void GroupLoaded(std::uint64_t group, const std::vector<std::shared_ptr<TJPEGPic>>& pictures);
    void GroupFailed(std::uint64_t group, const std::exception_ptr& error);
    // After every change of AddsRequested or AddsDone (both 0 once adding is idle).
    void AddProgress(int done, int requested);
    // The view last asked for.
    void ViewReady(const QImage& image);
    void ViewFailed(const std::exception_ptr& error);
    // Idle() has become true.
    void BecameIdle();

private:
    struct AddOutcome {
        std::shared_ptr<TJPEGPic> Picture;
        TBitmap NaturalSize;
        std::exception_ptr Error;
    };
    struct PendingAdd {
        std::uint64_t Id = 0;
        std::string Name;
        std::uint64_t Tag = 0;
        std::uint64_t Group = 0;  // 0: a file of its own
        std::shared_ptr<std::atomic<bool>> Cancel;
        std::shared_ptr<AddOutcome> Outcome;  // set once the worker has finished
    };
    struct ViewWork {
        std::uint64_t Id = 0;
        ViewKey Key;
        std::shared_ptr<std::atomic<bool>> Cancel;
        bool Forgotten = false;  // its picture went away: nothing of it is kept
    };

    struct GroupState {
        std::vector<std::shared_ptr<TJPEGPic>> Pictures;
        std::vector<TBitmap> Views;  // at natural size; into the cache once all are in
        int Remaining = 0;
        bool Failed = false;
    };

    void Run(std::function<void()> work, int priority);
    void Enqueue(const std::string& folder, const std::string& name, std::uint64_t tag, std::uint64_t group);
    void HandOutGroupMember(std::uint64_t group, const AddOutcome& outcome);
    void AddFinished(std::uint64_t id, std::shared_ptr<AddOutcome> outcome);
    void HandOutAdds();
    void ViewFinished(std::uint64_t id, std::shared_ptr<TBitmap> view, std::exception_ptr error);
    void CancelViewsExcept(const ViewKey& key);
    // Emits BecameIdle when the loader has just become idle.
    void NotifyIfIdle();

    int boxWidth_;
    int boxHeight_;
    PictureCache cache_;
    QThreadPool pool_;
    Runner runner_;

    std::uint64_t nextId_ = 1;
    int running_ = 0;  // pieces of work given to the runner whose results are not in yet
    bool idleTold_ = true;
    // The decoders' spare blocks (LargeBlocks.h) serve the next click or added picture;
    // after a while with nothing to do the window hands them back to the system.
    QTimer releaseSpares_;

    std::deque<PendingAdd> adds_;  // in the order asked for
    std::map<std::uint64_t, GroupState> groups_;
    int requested_ = 0;
    int done_ = 0;
    bool held_ = false;
    bool handingOut_ = false;

    std::vector<ViewWork> views_;  // running, the last one asked for among them
    std::optional<ViewKey> wanted_;
};

}  // namespace qv
