/*
 * Holds the ids of claimed documents in one set for the whole process, guarded by a mutex; a
 * successful insert is the claim, and destroying the claim erases the id.
 */
#include "fiscal/claims.hpp"

#include <mutex>
#include <unordered_set>

namespace tarvenel::store::fiscal {

namespace {

std::mutex claims_mutex;
std::unordered_set<Uuid>& claimed() {
    // Never deleted, so a claim released during static destruction still finds the set.
    static auto* set = new std::unordered_set<Uuid>();
    return *set;
}

}  // namespace

DocumentClaim::~DocumentClaim() {
    if (!held_) return;
    std::lock_guard lock(claims_mutex);
    claimed().erase(id_);
}

std::optional<DocumentClaim> claim_fiscal_document(const Uuid& document_id) {
    std::lock_guard lock(claims_mutex);
    if (!claimed().insert(document_id).second) return std::nullopt;
    return DocumentClaim(document_id);
}

}  // namespace tarvenel::store::fiscal
