#pragma once
// The documents this process is fiscalising right now. A till's request and a catch-up batch
// must not send one document at the same time: their loads could differ (a pin moved in between)
// and so file it twice under different keys. Whoever claims a document first sends it; the
// other leaves it alone until the claim is released.

#include <optional>
#include <string_view>

#include "tarvenel/base/uuid.hpp"

namespace tarvenel::store::fiscal {

inline constexpr std::string_view DOCUMENT_BUSY =
    "another request is fiscalising this document right now — ask again in a moment";

class DocumentClaim {
  public:
    DocumentClaim(DocumentClaim&& other) noexcept : id_(other.id_), held_(other.held_) { other.held_ = false; }
    DocumentClaim& operator=(DocumentClaim&&) = delete;
    DocumentClaim(const DocumentClaim&) = delete;
    ~DocumentClaim();

  private:
    friend std::optional<DocumentClaim> claim_fiscal_document(const Uuid& document_id);
    explicit DocumentClaim(const Uuid& id) : id_(id), held_(true) {}
    Uuid id_;
    bool held_;
};

// The claim on the document, or none when another request of this process holds it.
std::optional<DocumentClaim> claim_fiscal_document(const Uuid& document_id);

}  // namespace tarvenel::store::fiscal
