#pragma once
// Each store's till feed as last written, so that a till starting against an unchanged catalogue
// is answered from memory, or told it has the feed already, instead of the store reading and
// writing tens of megabytes again for every till. A feed is known stale by the catalogue's
// generation, which every catalogue write raises in its own transaction (whatever process made
// it), and by its own expiry: the next moment a price, a tax rate version or a promotion starts or
// ends. Tills asking while a new feed is built wait for that one build and share it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "db/db.hpp"

namespace tarvenel::store::catalogue {

struct KeptFeed {
    std::string body;                   // the feed's JSON, as write_catalogue writes it
    std::string etag;                   // strong, quoted: the same body gives the same tag across builds
    int64_t generation;                 // the catalogue's generation read before the build's first statement
    std::optional<int64_t> changes_at;  // microseconds since 1970, database clock
};

// True when the If-None-Match header's value names `etag` (or is "*").
bool etag_matches(std::string_view if_none_match, std::string_view etag);
// A strong tag for a body: quoted hex, cut to 128 bits, of the SHA-256 of the SHA-256 digests (in
// hex) of its megabytes.
std::string etag_of(std::string_view body);

class KeptFeeds {
  public:
    // The feed of the store with this code as the database holds it now. Throws the ApiError of
    // build_catalogue (a store that does not exist is never kept).
    std::shared_ptr<const KeptFeed> current(db::Database& pool, std::string_view code);
    // How many feeds were built since the start.
    uint64_t builds() const { return builds_.load(); }

  private:
    struct Slot {
        std::shared_ptr<const KeptFeed> feed;
        bool building = false;
    };
    std::shared_ptr<const KeptFeed> build(db::Database& pool, std::string_view code, int64_t generation);

    std::mutex mutex_;
    std::condition_variable built_;
    // One slot per store code that has a feed or is being built: one body per store.
    std::map<std::string, Slot, std::less<>> slots_;
    std::atomic<uint64_t> builds_{0};
};

}  // namespace tarvenel::store::catalogue
