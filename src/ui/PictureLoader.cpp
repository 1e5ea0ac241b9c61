/*
 * Starts file loading and view making on workers and brings each result back to the loader's
 * thread by a queued call. The queues, counters and cache are used only on that thread and need no
 * lock; a worker shares just an atomic cancel flag with it. An add goes from Enqueue through Run
 * and AddFinished to HandOutAdds, which empties the queue from its front. A view goes from
 * RequestView through Run to ViewFinished, which compares it with the one key in wanted_.
 * Cancelled work still reports back, and Idle stays false until it has.
 */
#include "PictureLoader.h"

#include "BitmapImage.h"
#include "DisplayView.h"
#include "Errors.h"
#include "FileIO.h"
#include "LargeBlocks.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace qv {

namespace {

// A click waits for its view: that work goes ahead of the adds still waiting.
constexpr int AddPriority = 0;
constexpr int ViewPriority = 1;
// Long enough for a person clicking through pictures, short enough that an idle window
// holds no decoder memory.
constexpr int SpareBlocksKeptIdleMs = 10000;

}  // namespace

PictureLoader::PictureLoader(int boxWidth, int boxHeight, QObject* parent)
    : QObject(parent), boxWidth_(boxWidth), boxHeight_(boxHeight)
{
    pool_.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    releaseSpares_.setSingleShot(true);
    releaseSpares_.setInterval(SpareBlocksKeptIdleMs);
    // New work does not stop the timer, so a timeout can fall in a busy spell; asking Idle() again
    // then leaves the spare blocks to the work under way.
    connect(&releaseSpares_, &QTimer::timeout, this, [this] {
        if (Idle())
            ReleaseSpareBlocks();
    });
}

PictureLoader::~PictureLoader()
{
    // The flags go up first, so that running work can stop early; clear() then drops the work not
    // yet started, and waitForDone() is needed because the workers' functions use `this`.
    for (const PendingAdd& add : adds_)
        *add.Cancel = true;
    for (const ViewWork& view : views_)
        *view.Cancel = true;
    pool_.clear();
    pool_.waitForDone();
}

void PictureLoader::SetRunner(Runner runner) { runner_ = std::move(runner); }

void PictureLoader::Run(std::function<void()> work, int priority)
{
    // Counted down again by AddFinished or ViewFinished, so a piece of work must post exactly one
    // result, even when it fails or was cancelled; a missing one would keep Idle() false for good.
    ++running_;
    if (runner_)
        runner_(std::move(work), priority);
    else
        pool_.start(std::move(work), priority);
}

ViewKey PictureLoader::KeyOf(const TJPEGImage& picture, ViewKind kind) const
{
    return ViewKey{&picture, kind, boxWidth_, boxHeight_};
}

bool PictureLoader::Idle() const { return running_ == 0 && adds_.empty() && !wanted_; }

void PictureLoader::NotifyIfIdle()
{
    const bool idle = Idle();
    if (idle && !idleTold_) {
        releaseSpares_.start();
        emit BecameIdle();
    }
    idleTold_ = idle;
}

// ---- adding ----

void PictureLoader::Add(const std::string& folder, const std::string& name, std::uint64_t tag)
{
    Enqueue(folder, name, tag, 0);
}

void PictureLoader::AddGroup(const std::vector<std::pair<std::string, std::string>>& files, std::uint64_t group)
{
    if (files.empty())
        return;
    // `group` must not be 0, which HandOutAdds takes for a file of its own. Remaining counts all
    // the files up front; each member handed out, failed or not, takes one off.
    GroupState& state = groups_[group];
    state.Remaining = static_cast<int>(files.size());
    state.Pictures.reserve(files.size());
    state.Views.reserve(files.size());
    for (const auto& [folder, name] : files)
        Enqueue(folder, name, 0, group);
}

void PictureLoader::Enqueue(const std::string& folder, const std::string& name, std::uint64_t tag, std::uint64_t group)
{
    PendingAdd add;
    add.Id = nextId_++;
    add.Name = name;
    add.Tag = tag;
    add.Group = group;
    add.Cancel = std::make_shared<std::atomic<bool>>(false);
    adds_.push_back(add);
    idleTold_ = false;
    ++requested_;
    emit AddProgress(done_, requested_);

    const std::uint64_t id = add.Id;
    const std::shared_ptr<std::atomic<bool>> cancel = add.Cancel;
    // The separator goes in even after the root folder's "/": "//name" names the same file.
    const std::string path = folder + "/" + name;
    const int width = boxWidth_, height = boxHeight_;
    Run(
        [this, id, cancel, path, width, height] {
            auto outcome = std::make_shared<AddOutcome>();
            try {
                // Work that waited while it was cancelled does not begin at all.
                if (cancel->load())
                    throw EAbort();
                auto picture = std::make_shared<TJPEGPic>();
                picture->LoadFromFile(path);
                // All or nothing: a picture joins the selection only once every row of it
                // has decoded, so the list never holds an entry that cannot be shown.
                outcome->NaturalSize = CheckedCornerView(*picture, width, height, cancel.get());
                outcome->Picture = std::move(picture);
            } catch (Exception& e) {
                // The box can then say which of the pictures asked for it was.
                if (e.Subject().empty())
                    e.SetSubject(NameOf(path));
                outcome->Error = std::current_exception();
            } catch (...) {
                outcome->Error = std::current_exception();
            }
            // Queued, so AddFinished runs from the event loop of the loader's thread and never on
            // the worker; even a runner that does the work at once gets its result in later, not
            // inside Enqueue.
            QMetaObject::invokeMethod(
                this, [this, id, outcome] { AddFinished(id, outcome); }, Qt::QueuedConnection);
        },
        AddPriority);
}

void PictureLoader::AddFinished(std::uint64_t id, std::shared_ptr<AddOutcome> outcome)
{
    --running_;
    // After CancelAdds no entry is found and the outcome is dropped, though the work has been
    // counted off. Otherwise the outcome may have to wait: if the second of two files finishes
    // first, the front has no outcome yet and nothing is handed out until the first is in.
    const auto it = std::find_if(adds_.begin(), adds_.end(), [id](const PendingAdd& a) { return a.Id == id; });
    if (it != adds_.end())
        it->Outcome = std::move(outcome);
    HandOutAdds();
    NotifyIfIdle();
}

void PictureLoader::HandOutAdds()
{
    // A handler of an add may show a box, whose event loop brings in more results: those
    // wait for the handler to return, so that the order holds.
    if (handingOut_ || held_)
        return;
    handingOut_ = true;
    while (!adds_.empty() && adds_.front().Outcome && !held_) {
        // Copied and taken off before any signal, because a handler may call CancelAdds and clear
        // the queue; the copy also keeps the outcome alive for the reference below.
        const PendingAdd add = adds_.front();
        adds_.pop_front();
        ++done_;
        // Reset before the signals, so that a handler adding a file starts a new count. Three
        // files give the progress 1 of 3, 2 of 3 and then 0 of 0.
        if (adds_.empty())
            requested_ = done_ = 0;
        const AddOutcome& outcome = *add.Outcome;
        if (add.Group != 0) {
            HandOutGroupMember(add.Group, outcome);
        } else if (outcome.Error) {
            emit AddFailed(outcome.Error);
        } else {
            cache_.Put(KeyOf(*outcome.Picture, ViewKind::Corner), outcome.NaturalSize);
            emit Added(add.Name, outcome.Picture, BitmapToImage(outcome.NaturalSize), add.Tag);
        }
        emit AddProgress(done_, requested_);
    }
    handingOut_ = false;
}

void PictureLoader::HandOutGroupMember(std::uint64_t group, const AddOutcome& outcome)
{
    const auto it = groups_.find(group);
    if (it == groups_.end())
        return;
    GroupState& state = it->second;
    // In a group of three whose second file fails, Remaining goes 2, 1, 0: the failure is told at
    // 1, and the cancelled third still passes through here to erase the group at 0.
    const bool last = --state.Remaining == 0;
    if (state.Failed) {
        if (last)
            groups_.erase(it);
        return;
    }
    if (outcome.Error) {
        // The rest of the group is not wanted any more.
        for (const PendingAdd& other : adds_)
            if (other.Group == group)
                *other.Cancel = true;
        state.Failed = true;
        state.Pictures.clear();
        state.Views.clear();
        if (last)
            groups_.erase(it);
        emit GroupFailed(group, outcome.Error);
        return;
    }
    state.Pictures.push_back(outcome.Picture);
    state.Views.push_back(outcome.NaturalSize);
    if (!last)
        return;
    const std::vector<std::shared_ptr<TJPEGPic>> pictures = std::move(state.Pictures);
    std::vector<TBitmap> views = std::move(state.Views);
    // Erased before GroupLoaded, so that a handler can start a new group under the same number;
    // the pictures and views were moved out first because `state` dies with the entry.
    groups_.erase(it);
    for (std::size_t i = 0; i < pictures.size(); ++i)
        cache_.Put(KeyOf(*pictures[i], ViewKind::Corner), std::move(views[i]));
    emit GroupLoaded(group, pictures);
}

void PictureLoader::CancelAdds()
{
    if (adds_.empty())
        return;
    for (const PendingAdd& add : adds_)
        *add.Cancel = true;
    // The queue, groups and counters are cleared before the signals, with the group numbers set
    // aside, so a handler finds no trace of the old adds. Groups already marked Failed have had
    // their GroupFailed and get no second one.
    adds_.clear();
    std::vector<std::uint64_t> dropped;
    for (const auto& [group, state] : groups_)
        if (!state.Failed)
            dropped.push_back(group);
    groups_.clear();
    requested_ = done_ = 0;
    emit AddProgress(done_, requested_);
    for (const std::uint64_t group : dropped)
        emit GroupFailed(group, std::make_exception_ptr(EAbort()));
    NotifyIfIdle();
}

void PictureLoader::HoldAdds(bool hold)
{
    // Called with false from inside an add's handler, this hands out nothing itself: handingOut_
    // turns HandOutAdds back, and the outer loop goes on once the handler returns.
    held_ = hold;
    if (!held_) {
        HandOutAdds();
        NotifyIfIdle();
    }
}

// ---- showing ----

std::optional<QImage> PictureLoader::CachedView(const TJPEGImage& picture, ViewKind kind)
{
    const std::shared_ptr<const TBitmap> view = cache_.Find(KeyOf(picture, kind));
    if (!view)
        return std::nullopt;
    return BitmapToImage(*view);
}

void PictureLoader::CancelViewsExcept(const ViewKey& key)
{
    for (ViewWork& view : views_)
        if (!(view.Key == key))
            *view.Cancel = true;
}

void PictureLoader::RequestView(std::shared_ptr<const TJPEGImage> picture, ViewKind kind)
{
    const ViewKey key = KeyOf(*picture, kind);
    wanted_ = key;
    idleTold_ = false;
    // Work for a view no longer wanted only holds up the one that is.
    CancelViewsExcept(key);
    // Cancelled work cannot be joined, as it may end without a view. Asking for A, then B, then A
    // again can thus start a second work for A, while asking for A twice in a row starts one.
    const bool underWay = std::any_of(views_.begin(), views_.end(), [&](const ViewWork& v) {
        return v.Key == key && !v.Cancel->load() && !v.Forgotten;
    });
    if (underWay)
        return;

    ViewWork work;
    work.Id = nextId_++;
    work.Key = key;
    work.Cancel = std::make_shared<std::atomic<bool>>(false);
    views_.push_back(work);

    const std::uint64_t id = work.Id;
    const std::shared_ptr<std::atomic<bool>> cancel = work.Cancel;
    const int width = boxWidth_, height = boxHeight_;
    Run(
        [this, id, cancel, picture, kind, width, height] {
            std::shared_ptr<TBitmap> view;
            std::exception_ptr error;
            try {
                if (cancel->load())
                    throw EAbort();
                view = std::make_shared<TBitmap>(kind == ViewKind::Scaled
                                                     ? ScaledView(*picture, width, height, cancel.get())
                                                     : CornerView(*picture, width, height));
            } catch (...) {
                error = std::current_exception();
            }
            // The picture goes back with the result, so that it cannot be released (and
            // its address taken by another) before the result is dealt with.
            QMetaObject::invokeMethod(
                this, [this, id, view, error, picture] { ViewFinished(id, view, error); }, Qt::QueuedConnection);
        },
        ViewPriority);
}

void PictureLoader::ViewFinished(std::uint64_t id, std::shared_ptr<TBitmap> view, std::exception_ptr error)
{
    --running_;
    const auto it = std::find_if(views_.begin(), views_.end(), [id](const ViewWork& v) { return v.Id == id; });
    if (it == views_.end()) {
        NotifyIfIdle();
        return;
    }
    const ViewWork work = *it;
    views_.erase(it);
    const bool wanted = wanted_ && *wanted_ == work.Key && !work.Forgotten;
    QImage image;
    // Done before the move into the cache below, which takes the bitmap's content; the pointer
    // itself stays set, so the later tests of `view` still tell whether one was made.
    if (view && wanted)
        image = BitmapToImage(*view);
    if (view && !work.Forgotten)
        cache_.Put(work.Key, std::move(*view));
    // An abandoned view fails with EAbort; it is only handed out when it was made anyway.
    if (wanted && (view || !work.Cancel->load())) {
        // Reset first, so that a handler can ask for the next view without its request being wiped
        // out afterwards.
        wanted_.reset();
        if (view)
            emit ViewReady(image);
        else
            emit ViewFailed(error);
    }
    NotifyIfIdle();
}

void PictureLoader::DropViewRequest()
{
    if (!wanted_)
        return;
    wanted_.reset();
    // No work has an empty key, since KeyOf puts in a picture's address, so this cancels every
    // view under way.
    CancelViewsExcept(ViewKey{});
    NotifyIfIdle();
}

void PictureLoader::Forget(const TJPEGImage* picture)
{
    cache_.Forget(picture);
    for (ViewWork& view : views_)
        if (view.Key.Picture == picture) {
            // Cancel may come too late for a view nearly done, so Forgotten separately keeps the
            // result out of the cache and from being handed out.
            view.Forgotten = true;
            *view.Cancel = true;
        }
    if (wanted_ && wanted_->Picture == picture)
        wanted_.reset();
    NotifyIfIdle();
}

}  // namespace qv
