#include "catalogue/kept_feed.hpp"

#include <malloc.h>

#include <algorithm>
#include <vector>

#include "catalogue/feed.hpp"
#include "catalogue/shares.hpp"
#include "identity/session_check.hpp"

namespace tarvenel::store::catalogue {

std::shared_ptr<KeptFeeds> new_kept_feeds() { return std::make_shared<KeptFeeds>(); }

namespace {

struct Stamp {
    int64_t generation;
    int64_t now;  // microseconds since 1970, database clock
};

Stamp read_stamp(db::Database& pool) {
    const auto row =
        pool.query_one("SELECT generation, (extract(epoch FROM now()) * 1000000)::bigint FROM catalogue_generation");
    return {row.get<int64_t>(0), row.get<int64_t>(1)};
}

bool fresh(const KeptFeed& feed, const Stamp& stamp) {
    return feed.generation >= stamp.generation && (!feed.changes_at || stamp.now < *feed.changes_at);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool etag_matches(std::string_view if_none_match, std::string_view etag) {
    // A list of tags; If-None-Match compares them weakly, so a W/ prefix does not matter.
    while (!if_none_match.empty()) {
        const std::size_t comma = if_none_match.find(',');
        std::string_view tag = trim(if_none_match.substr(0, comma));
        if_none_match = comma == std::string_view::npos ? std::string_view() : if_none_match.substr(comma + 1);
        if (tag == "*") return true;
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        if (tag == etag) return true;
    }
    return false;
}

std::string etag_of(std::string_view body) {
    // The same digest as a session token's, of each megabyte, then of theirs: a shop's tens of
    // megabytes are hashed on a few threads at once, and the tag is still the body's alone, as
    // the pieces' size is fixed.
    constexpr std::size_t PIECE = std::size_t(1) << 20;
    const std::size_t pieces = std::max<std::size_t>(1, (body.size() + PIECE - 1) / PIECE);
    std::vector<std::string> digests(pieces);
    const std::size_t threads = share_threads(pieces, 4);
    in_parallel(threads, [&](std::size_t k) {
        const std::size_t end = share_begin(pieces, threads, k + 1);
        for (std::size_t p = share_begin(pieces, threads, k); p < end; ++p) {
            digests[p] = identity::token_digest(body.substr(std::min(body.size(), p * PIECE), PIECE));
        }
    });
    std::string all;
    all.reserve(pieces * 64);
    for (const auto& digest : digests) all.append(digest);
    return "\"" + identity::token_digest(all).substr(0, 32) + "\"";
}

std::shared_ptr<const KeptFeed> KeptFeeds::build(db::Database& pool, std::string_view code, int64_t generation) {
    builds_.fetch_add(1);
    Catalogue catalogue = build_catalogue(pool, code);
    auto feed = std::make_shared<KeptFeed>();
    feed->changes_at = catalogue.changes_at;
    feed->generation = generation;
    // Kept in the buffer it was written in: the room left at its end was never written, so it
    // takes no memory, where fitting the buffer to the feed would copy tens of megabytes and hold
    // both for a moment.
    feed->body = write_catalogue(std::move(catalogue));
    feed->etag = etag_of(feed->body);
    // The rows it was built from (a hundred megabytes at a large shop's size) are freed by now,
    // but the allocator keeps their pages for the process: handed back, the server holds the
    // feed and little more.
    ::malloc_trim(0);
    return feed;
}

std::shared_ptr<const KeptFeed> KeptFeeds::current(db::Database& pool, std::string_view code) {
    // Read before any of the build's statements, so that a feed built from here on holds every
    // write up to this generation, and perhaps later ones.
    const Stamp stamp = read_stamp(pool);
    std::unique_lock lock(mutex_);
    for (;;) {
        auto it = slots_.find(code);
        if (it != slots_.end()) {
            if (it->second.feed && fresh(*it->second.feed, stamp)) return it->second.feed;
            if (it->second.building) {
                built_.wait(lock);
                continue;
            }
        } else {
            it = slots_.emplace(std::string(code), Slot{}).first;
        }
        Slot& slot = it->second;
        slot.building = true;
        slot.feed.reset();  // stale: its memory goes before the new feed takes as much again
        lock.unlock();
        std::shared_ptr<const KeptFeed> feed;
        try {
            feed = build(pool, code, stamp.generation);
        } catch (...) {
            lock.lock();
            slots_.erase(it);
            built_.notify_all();
            throw;
        }
        lock.lock();
        slot.feed = feed;
        slot.building = false;
        built_.notify_all();
        return feed;
    }
}

}  // namespace tarvenel::store::catalogue
