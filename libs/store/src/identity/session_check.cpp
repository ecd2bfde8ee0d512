/*
 * Admits a request by its bearer token: the token is cut out of the header, hashed and looked up
 * by its digest, so the raw token is not sent to the database. The row found fills a Session,
 * whose permissions are then held against those the route asks for. Sign-in stores and sign-out
 * looks up the same digest, so its form cannot change without orphaning the open sessions.
 */
#include "identity/session_check.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "core/error.hpp"
#include "tarvenel/base/hex.hpp"

namespace tarvenel::store::identity {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<std::string> bearer_token(const http::Headers& headers) {
    const auto value = headers.first("Authorization");
    if (!value) return std::nullopt;
    for (char c : *value) {
        const auto b = static_cast<unsigned char>(c);
        // One byte outside this range refuses the whole value: a UTF-8 é, sent as 195 and 169,
        // gives no token.
        if (!(b == '\t' || (b >= 32 && b <= 126))) return std::nullopt;
    }
    constexpr std::string_view PREFIX = "Bearer ";
    // The scheme is compared with its case: "bearer abc" gives none, while "Bearer   abc " gives
    // "abc" after the trimming below.
    if (!value->starts_with(PREFIX)) return std::nullopt;
    std::string_view rest = value->substr(PREFIX.size());
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && is_blank(rest.back())) rest.remove_suffix(1);
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

std::string token_digest(std::string_view token) {
    // The algorithm fetched once: named afresh at every digest, the library looked it up under its
    // locks, which on a busy server took several times the digest itself, at every guarded request.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed fetch leaves the static pointer null for the life of the process, so later calls
    // throw here too.
    if (!sha256 || EVP_Digest(token.data(), token.size(), digest, &length, sha256, nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
    return to_hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

Session require_session(db::Database& db, std::span<const Permission> required, const http::Headers& headers) {
    const auto token = bearer_token(headers);
    if (!token) throw ApiError::unauthenticated();

    std::optional<db::Row> row;
    try {
        row = db.query_opt(FIND_LIVE_SESSION, {token_digest(*token)});
    } catch (const db::DbError& e) {
        throw ApiError::database(e.what());
    }
    // An unknown, expired or revoked token and a deactivated account all come back as no row, and
    // get the same answer as a missing token.
    if (!row) throw ApiError::unauthenticated();

    Session session;
    session.id = row->get<Uuid>("id");
    session.user_id = row->get<Uuid>("user_id");
    session.tenant_id = row->get<Uuid>("tenant_id");
    session.till_code = row->get<std::optional<std::string>>("till_code");
    session.display_name = row->get<std::string>("display_name");
    // An account without a role comes back with an empty permission array: it passes where nothing
    // is required and is refused elsewhere.
    session.role_code = row->get<std::optional<std::string>>("role_code").value_or("none");
    session.role_name = row->get<std::optional<std::string>>("role_name").value_or("None");
    const auto codes = row->get<std::vector<std::string>>("permissions");
    auto it = codes.begin();
    while (auto p = next_known_permission(it, codes.end())) session.permissions.insert(*p);

    if (!required.empty()) {
        bool admitted = false;
        for (Permission p : required) admitted = admitted || session.permissions.contains(p);
        if (!admitted) throw ApiError::forbidden(describe_any_of({required.begin(), required.end()}));
    }
    return session;
}

}  // namespace tarvenel::store::identity
