#pragma once
// Pairs images with their region lists by frame identity: a list belongs to
// the image whose message-id is the list's correlation-id. Images and lists
// that carry no id (from a peer that sets none) pair by order instead, the
// n-th such list with the n-th such image, each side counted on its own: an
// image dropped before its list came leaves that list without an image
// (it goes), rather than handing it to the next image. A list without an id
// never goes to an image with one, nor the other way round. No list is ever
// given to another frame. Bookkeeping only: no broker, no drawing.
//
// Images wait for their lists within a window: an age, a budget of bytes
// and a number of images. The age is what a list may lag behind its image,
// whatever the camera's rate; the budget and the number bound the memory of
// the images waiting, the oldest going first. An image whose list does not
// come in time is dropped, and so is a list whose image never came. An image that comes again (a
// sender sends again what the broker had not confirmed before a failover) is dropped when its id
// was among the recently shown, so that no frame is shown twice.
//
//
// Cost: each message costs the same whatever the number waiting (the lists
// with ids expire from the front of their arrival order).
//
// Threads: one thread at a time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace zanthic {

template <class Image, class List>
class FramePairing {
  public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        size_t maxImages = 64;
        std::chrono::milliseconds maxAge{1500};
        // What the waiting images may hold in all, as addImage counts them.
        size_t maxBytes = SIZE_MAX;
    };

    struct Pair {
        std::string id;  // empty for a pair made by order
        Image image;
        List list;
    };

    explicit FramePairing(Limits limits) : limits_(limits) {}

    // bytes: what the image holds, for the budget.
    void addImage(const std::string& id, Image image, Clock::time_point now, size_t bytes = 0) {
        if (!id.empty() && shownIds_.count(id) > 0) {
            ++droppedImages_;
            ++repeatedImages_;
        } else {
            const uint64_t place = id.empty() ? nextUnnamedImage_++ : 0;
            images_.push_back(Waiting<Image>{id, now, std::move(image), bytes, place});
            imageBytes_ += bytes;
        }
        expire(now);
    }

    void addList(const std::string& correlationId, List list, Clock::time_point now) {
        if (!correlationId.empty() && shownIds_.count(correlationId) > 0)
            ++droppedLists_;
        else if (correlationId.empty())
            unnamedLists_.emplace(nextUnnamedList_++, Waiting<List>{"", now, std::move(list)});
        else
            putList(correlationId, Waiting<List>{correlationId, now, std::move(list)});
        expire(now);
    }

    // The newest image whose list has come, with that list. Every older image
    // goes too (with its list, if it had one): it is older than what is shown.
    std::optional<Pair> takeNewest() {
        for (size_t i = images_.size(); i-- > 0;) {
            const Waiting<Image>& image = images_[i];
            const bool matched = image.id.empty() ? unnamedLists_.count(image.place) > 0
                                                  : lists_.count(image.id) > 0;
            if (matched) return takeAt(i);
        }
        return std::nullopt;
    }

    // For a display that goes on without lists: the newest image with an id
    // that arrived at or before cutoff, with no list (call takeNewest first,
    // so that none has its list). The images with ids before it go; one whose
    // list comes later drops it, since the frame was shown. Images without
    // ids keep their place, for the lists that pair with them by order.
    std::optional<Pair> takeNewestUnpaired(Clock::time_point cutoff) {
        size_t i = images_.size();
        while (i > 0 && images_[i - 1].arrived > cutoff) --i;
        while (i > 0 && images_[i - 1].id.empty()) --i;
        if (i == 0) return std::nullopt;
        const size_t chosen = i - 1;
        Pair pair{images_[chosen].id, std::move(images_[chosen].item), List()};
        rememberShown(pair.id);
        std::deque<Waiting<Image>> kept;
        for (size_t k = 0; k < images_.size(); ++k) {
            if (k == chosen || (k < chosen && !images_[k].id.empty())) {
                imageBytes_ -= images_[k].bytes;
                if (k != chosen) ++droppedImages_;
            } else {
                kept.push_back(std::move(images_[k]));
            }
        }
        images_.swap(kept);
        return pair;
    }

    // Drops images and lists that have waited beyond the limits.
    void expire(Clock::time_point now) {
        const Clock::time_point tooOld = now - limits_.maxAge;
        while (!images_.empty() &&
               (images_.size() > limits_.maxImages || imageBytes_ > limits_.maxBytes ||
                images_.front().arrived < tooOld)) {
            popOldestImage();
            ++droppedImages_;
        }
        // Both kinds of list wait in arrival order, so the oldest is at the
        // front; a flood of lists for frames never seen stays bounded too.
        while (!listsByAge_.empty() && (listsByAge_.front().arrived < tooOld ||
                                        listsByAge_.size() > 2 * limits_.maxImages)) {
            eraseList(listsByAge_.front().id);
            ++droppedLists_;
        }
        while (!unnamedLists_.empty() && (unnamedLists_.begin()->second.arrived < tooOld ||
                                          unnamedLists_.size() > 2 * limits_.maxImages)) {
            unnamedLists_.erase(unnamedLists_.begin());
            ++droppedLists_;
        }
    }

    bool hasWaitingImages() const { return !images_.empty(); }
    size_t waitingImages() const { return images_.size(); }
    // What the waiting images hold, as addImage was told.
    size_t waitingBytes() const { return imageBytes_; }
    // When the oldest waiting image will have waited its longest.
    Clock::time_point oldestImageDeadline() const {
        return images_.empty() ? Clock::time_point() : images_.front().arrived + limits_.maxAge;
    }
    // Images that went without being shown, and lists that found no image.
    uint64_t droppedImages() const { return droppedImages_; }
    uint64_t droppedLists() const { return droppedLists_; }
    // Of the dropped images, those whose id had been shown already.
    uint64_t repeatedImages() const { return repeatedImages_; }

  private:
    template <class T>
    struct Waiting {
        std::string id;
        Clock::time_point arrived;
        T item;
        size_t bytes = 0;
        // Of an image without an id: its place among those, which the list
        // of the same place pairs with.
        uint64_t place = 0;
    };
    using ListsByAge = std::list<Waiting<List>>;

    void popOldestImage() {
        imageBytes_ -= images_.front().bytes;
        images_.pop_front();
    }

    // A list with an id, in place of one with the same id that waits.
    void putList(const std::string& id, Waiting<List> list) {
        eraseList(id);
        listsByAge_.push_back(std::move(list));
        lists_.emplace(id, std::prev(listsByAge_.end()));
    }

    // The list of id, out of both indexes; none when it did not wait.
    std::optional<List> eraseList(const std::string& id) {
        const auto found = lists_.find(id);
        if (found == lists_.end()) return std::nullopt;
        std::optional<List> item(std::move(found->second->item));
        listsByAge_.erase(found->second);
        lists_.erase(found);
        return item;
    }

    // Takes image i and its list; the images before it go, each with its own
    // list if that came.
    Pair takeAt(size_t i) {
        for (size_t k = 0; k < i; ++k) {
            Waiting<Image>& older = images_.front();
            if (older.id.empty())
                unnamedLists_.erase(older.place);
            else
                eraseList(older.id);
            popOldestImage();
            ++droppedImages_;
        }
        Waiting<Image> image = std::move(images_.front());
        popOldestImage();
        Pair pair{image.id, std::move(image.item), List()};
        if (image.id.empty()) {
            auto list = unnamedLists_.find(image.place);
            pair.list = std::move(list->second.item);
            unnamedLists_.erase(list);
        } else {
            rememberShown(image.id);
            pair.list = std::move(*eraseList(image.id));
        }
        return pair;
    }

    // The ids of the last shown images, a few windows' worth.
    void rememberShown(const std::string& id) {
        shownIds_.insert(id);
        shownOrder_.push_back(id);
        while (shownOrder_.size() > 4 * limits_.maxImages) {
            shownIds_.erase(shownOrder_.front());
            shownOrder_.pop_front();
        }
    }

    Limits limits_;
    std::deque<Waiting<Image>> images_;  // in arrival order
    size_t imageBytes_ = 0;              // the bytes of images_
    // The lists with ids in arrival order, and where each id's list is in it.
    ListsByAge listsByAge_;
    std::unordered_map<std::string, typename ListsByAge::iterator> lists_;
    // The lists without ids by their place, which is also their arrival order.
    std::map<uint64_t, Waiting<List>> unnamedLists_;
    uint64_t nextUnnamedImage_ = 0;
    uint64_t nextUnnamedList_ = 0;
    uint64_t droppedImages_ = 0;
    uint64_t droppedLists_ = 0;
    uint64_t repeatedImages_ = 0;
    std::set<std::string> shownIds_;
    std::deque<std::string> shownOrder_;
};

}  // namespace zanthic
