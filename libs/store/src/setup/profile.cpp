/*
 * Reads and saves what a shop prints about itself, working over the store row, its tenant row and
 * its fiscal settings. Typed text is normalised and length-limited before it is checked or stored,
 * while JSON read back from the database is parsed leniently, falling back to defaults instead of
 * failing. The writing functions first resolve the store through store_scope, then validate,
 * write, record an audit event and finally reload, so callers get the profile as stored and not an
 * echo of their input. Logos travel to and from SQL as hex text and reach the profile as a base64
 * data URL.
 */
#include "setup/profile.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "audit/audit.hpp"
#include "core/error.hpp"
#include "core/store_scope.hpp"
#include "tarvenel/base/hex.hpp"
#include "tarvenel/text/unicode.hpp"

namespace tarvenel::store::setup {
namespace {

// A null $2 drops the tenant filter, so the code alone picks the store. The LEFT JOIN keeps a
// store that has no fiscal_config row; its two registration columns then come back NULL.
constexpr std::string_view LOAD_PROFILE = R"(
SELECT s.code, s.name, s.address, s.phone, s.email, s.website, s.tagline, s.receipt_footer, s.receipt_layout,
       s.invoice_prefix, s.invoice_digits, encode(s.logo, 'hex') AS logo, s.logo_mime, s.logo_updated_at,
       t.legal_name, t.trade_name, f.seller_brn, f.seller_tan
  FROM store s
  JOIN tenant t ON t.id = s.tenant_id
  LEFT JOIN fiscal_config f ON f.store_id = s.id
 WHERE s.code = $1 AND ($2::uuid IS NULL OR s.tenant_id = $2)
 LIMIT 1)";

// A NULL $9 leaves the stored layout untouched through COALESCE; every other column is overwritten
// with what is passed.
constexpr std::string_view UPDATE_STORE_PROFILE = R"(
UPDATE store
   SET name = $2, address = $3, phone = $4, email = $5, website = $6, tagline = $7, receipt_footer = $8,
       receipt_layout = COALESCE($9, receipt_layout)
 WHERE id = $1)";

// The stored address, or the empty one when any of its four keys holds anything but a text.
Address read_address(const nlohmann::json& stored) {
    if (!stored.is_object()) return {};
    Address out;
    const std::pair<const char*, std::string*> keys[] = {
        {"line1", &out.line1}, {"line2", &out.line2}, {"city", &out.city}, {"postcode", &out.postcode}};
    // A missing key leaves its field empty, but a JSON null counts as a non-text value and
    // discards the lines already read as well.
    for (const auto& [key, target] : keys) {
        auto it = stored.find(key);
        if (it == stored.end()) continue;
        if (!it->is_string()) return {};
        *target = it->get<std::string>();
    }
    return out;
}

std::string base64(std::string_view bytes) {
    // EVP_EncodeBlock writes four characters for each started group of three bytes and then a
    // terminating NUL, hence the extra byte. Five input bytes reserve 4 * 2 + 1 = 9; the call
    // returns 8, without the NUL, and the resize drops it.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

// ---- Text cleaning ------------------------------------------------------------------------------

std::string clean_text(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t count = 0;
    bool pending_space = false;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length && count < limit) {
        const int32_t start = i;
        UChar32 c;
        // U8_NEXT moves i past one whole character, so start..i spans its original bytes and a cut
        // never splits a multi-byte character. Ill-formed input gives a negative c, which is why
        // the sign is tested before the white space lookup.
        U8_NEXT(s, i, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) {
            // White space is only remembered here and written when another character follows.
            // Leading runs are dropped because out is still empty, and trailing runs because
            // nothing comes after them.
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) {
            out.push_back(' ');
            pending_space = false;
            // The joining space uses up one character of the limit: "a  b" with a limit of 2 ends
            // here as "a ", before the b is copied.
            if (++count == limit) break;
        }
        out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        ++count;
    }
    return out;
}

std::vector<std::string> clean_text_list(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        // The cap counts kept lines, not input lines, so blank ones use up no place: eight lines
        // of which two are blank still give six.
        if (out.size() == 6) break;
        std::string cleaned = clean_text(line, 48);
        if (!cleaned.empty()) out.push_back(std::move(cleaned));
    }
    return out;
}

nlohmann::ordered_json address_to_json(const Address& address) { return json::write(address); }

void check_email(const std::string& cleaned) {
    if (cleaned.empty()) return;
    // Looking for the plain space is enough for text from clean_text, which has already turned
    // every kind of Unicode white space into it.
    const bool shaped = cleaned.find('@') != std::string::npos && cleaned.find('.') != std::string::npos &&
                        cleaned.find(' ') == std::string::npos;
    if (!shaped) throw ApiError::bad_request(fmt::format("'{}' is not an email address", cleaned));
}

// ---- The profile --------------------------------------------------------------------------------

ReceiptLayout read_receipt_layout(const nlohmann::json& stored) {
    if (!stored.is_object()) return {};
    ReceiptLayout out;
    const std::pair<const char*, bool*> flags[] = {
        {"logo", &out.logo},
        {"tagline", &out.tagline},
        {"contact", &out.contact},
        {"cashier", &out.cashier},
        {"time_of_day", &out.time_of_day},
        {"item_tax_tags", &out.item_tax_tags},
        {"tax_breakup", &out.tax_breakup},
        {"amount_in_words", &out.amount_in_words},
        {"payments", &out.payments},
    };
    // An absent flag keeps its default of true. The early returns hand back a fresh layout, not
    // the half-filled one: a stored logo of false followed by a terms value that is not an array
    // yields logo = true.
    for (const auto& [key, target] : flags) {
        auto it = stored.find(key);
        if (it == stored.end()) continue;
        if (!it->is_boolean()) return {};
        *target = it->get<bool>();
    }
    if (auto it = stored.find("terms"); it != stored.end()) {
        if (!it->is_array()) return {};
        for (const auto& line : *it) {
            if (!line.is_string()) return {};
            out.terms.push_back(line.get<std::string>());
        }
    }
    return out;
}

nlohmann::ordered_json layout_to_json(const ReceiptLayout& layout) { return json::write(layout); }

BusinessProfile load_business_profile(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view code) {
    auto row = db.query_opt(LOAD_PROFILE, {code, tenant});
    if (!row) throw ApiError::not_found("store", std::string(code));
    BusinessProfile p;
    p.store_code = row->get<std::string>("code");
    p.store_name = row->get<std::string>("name");
    p.legal_name = row->get<std::string>("legal_name");
    p.trade_name = row->get<std::string>("trade_name");
    p.address = read_address(row->get<nlohmann::json>("address"));
    p.phone = row->get<std::string>("phone");
    p.email = row->get<std::string>("email");
    p.website = row->get<std::string>("website");
    p.tagline = row->get<std::string>("tagline");
    p.footer = row->get<std::vector<std::string>>("receipt_footer");
    p.layout = read_receipt_layout(row->get<nlohmann::json>("receipt_layout"));
    p.invoice_prefix = row->get<std::optional<std::string>>("invoice_prefix").value_or(std::string(code));
    p.invoice_digits = static_cast<int16_t>(row->get<int32_t>("invoice_digits"));
    const std::pair<const char*, const char*> registrations[] = {{"BRN", "seller_brn"}, {"VAT", "seller_tan"}};
    // Registrations come out in a fixed order, BRN before VAT. A NULL or blank column adds no
    // entry, so the list may be empty.
    for (const auto& [label, column] : registrations) {
        auto value = row->get<std::optional<std::string>>(column);
        if (!value) continue;
        std::string trimmed = unicode::trim(*value);
        if (!trimmed.empty()) p.registrations.push_back({label, std::move(trimmed)});
    }
    auto logo = row->get<std::optional<std::string>>("logo");
    auto mime = row->get<std::optional<std::string>>("logo_mime");
    // Both the bytes and the type are needed to build the URL; with either one NULL the profile
    // simply has no logo. The hex from the query is decoded first so that base64 encodes the raw
    // image bytes.
    if (logo && mime) p.logo_data_url = fmt::format("data:{};base64,{}", *mime, base64(from_hex(*logo)));
    p.logo_updated_at = row->get<std::optional<Instant>>("logo_updated_at");
    return p;
}

nlohmann::ordered_json write_business_profile(const BusinessProfile& profile) { return json::write(profile); }

BusinessProfile update_business_profile(db::Database& pool, const Session& session, std::string_view code,
                                        const SaveBusiness& body) {
    const StoreScope store = store_scope(pool, code, session.tenant_id);

    // All cleaning and checking happens before the transaction opens, so a rejected body writes
    // nothing. Required names are tested after cleaning, which makes a name of white space alone
    // count as missing.
    const std::string store_name = clean_text(body.store_name, 80);
    if (store_name.empty()) throw ApiError::bad_request("the store needs a name");
    const std::string legal_name = clean_text(body.legal_name, 120);
    if (legal_name.empty()) throw ApiError::bad_request("the registered company name is required");
    std::string trade_name = clean_text(body.trade_name, 80);
    // An omitted or blank trade name takes the cleaned store name, so the tenant row is never
    // given an empty one here.
    if (trade_name.empty()) trade_name = store_name;
    const std::string email = clean_text(body.email, 120);
    check_email(email);
    const std::vector<std::string> footer = clean_text_list(body.footer);
    // Stays empty when the body has no layout, which binds NULL and keeps the stored one. A layout
    // that is sent replaces the stored one whole: flags it leaves out were already defaulted to
    // true when the body was read, not merged with the old values.
    std::optional<nlohmann::ordered_json> layout;
    if (body.layout) {
        ReceiptLayout sent = *body.layout;
        sent.terms = clean_text_list(sent.terms);
        layout = layout_to_json(sent);
    }
    // The address is also replaced as a whole, so a line left out of the body is stored as empty.
    const Address address{clean_text(body.address.line1, 80), clean_text(body.address.line2, 80),
                          clean_text(body.address.city, 60), clean_text(body.address.postcode, 20)};

    auto tx = pool.begin();
    tx.execute(UPDATE_STORE_PROFILE,
               {store.store_id, store_name, address_to_json(address), clean_text(body.phone, 30), email,
                clean_text(body.website, 120), clean_text(body.tagline, 80), footer, layout});
    // The legal and trade names live on the tenant row, so other stores with the same tenant show
    // the new names too.
    tx.execute("UPDATE tenant SET legal_name = $2, trade_name = $3 WHERE id = $1",
               {store.tenant_id, legal_name, trade_name});
    // Written through tx so that the audit event is committed together with the two updates.
    audit::record_profile_audit(tx, store.tenant_id, session.user_id,
                                nlohmann::json{{"store_name", store_name}, {"legal_name", legal_name}});
    tx.commit();
    // Must follow the commit, since this reads through the pool and not through tx.
    return load_business_profile(pool, session.tenant_id, code);
}

// ---- The logo -----------------------------------------------------------------------------------

std::string_view sniff_logo(std::string_view bytes) {
    if (bytes.size() > LOGO_LIMIT) {
        throw ApiError::bad_request(fmt::format(
            "the logo is {} KB; keep it under {} KB — a receipt is only 384 dots wide", bytes.size() / 1024, 512));
    }
    // The type comes from the leading signature alone, and the value returned here is what gets
    // stored as logo_mime.
    if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
    if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    throw ApiError::bad_request("the logo must be a PNG or JPEG image");
}

BusinessProfile replace_store_logo(db::Database& pool, const Session& session, std::string_view code,
                                   std::string_view bytes) {
    const StoreScope store = store_scope(pool, code, session.tenant_id);
    // Throws on an oversized or unrecognised image before the row is touched, leaving the current
    // logo in place.
    const std::string_view mime = sniff_logo(bytes);
    pool.execute("UPDATE store SET logo = decode($2, 'hex'), logo_mime = $3, logo_updated_at = now() WHERE id = $1",
                 {store.store_id, to_hex(bytes), mime});
    audit::record_profile_audit(pool, store.tenant_id, session.user_id,
                                nlohmann::json{{"logo", mime}, {"bytes", static_cast<int64_t>(bytes.size())}});
    return load_business_profile(pool, session.tenant_id, code);
}

BusinessProfile remove_store_logo(db::Database& pool, const Session& session, std::string_view code) {
    const StoreScope store = store_scope(pool, code, session.tenant_id);
    // The three columns are cleared together, so no type or time outlives its image. Removing a
    // logo that is not there succeeds as well and is still audited.
    pool.execute("UPDATE store SET logo = NULL, logo_mime = NULL, logo_updated_at = NULL WHERE id = $1",
                 {store.store_id});
    audit::record_profile_audit(pool, store.tenant_id, session.user_id, nlohmann::json{{"logo", nullptr}});
    return load_business_profile(pool, session.tenant_id, code);
}

StoreLogo load_store_logo(db::Executor& db, const std::optional<Uuid>& tenant, std::string_view code) {
    auto row = db.query_opt(
        "SELECT encode(logo, 'hex') AS logo, logo_mime, logo_updated_at FROM store WHERE code = $1 "
        "AND ($2::uuid IS NULL OR tenant_id = $2) LIMIT 1",
        {code, tenant});
    // No row means an unknown store, whereas a row with a NULL image or type means a known store
    // without a logo; the two raise not_found under different names.
    if (!row) throw ApiError::not_found("store", std::string(code));
    auto logo = row->get<std::optional<std::string>>("logo");
    auto mime = row->get<std::optional<std::string>>("logo_mime");
    if (!logo || !mime) throw ApiError::not_found("logo", std::string(code));
    return {from_hex(*logo), *mime, row->get<std::optional<Instant>>("logo_updated_at")};
}

}  // namespace tarvenel::store::setup
