// The idempotency key and the rules that recognise a document the authority already holds.

#include "fiscal/records.hpp"

#include <gtest/gtest.h>

#include "fiscal/fiscalise.hpp"

namespace tarvenel::store::fiscal {
namespace {

TEST(PayloadDigestId, IsTheTextAndTheSha256OfTheBytes) {
    // The id is "tarvenel-", the text as given, a dash and the lower-case hex SHA-256 of the
    // bytes. Empty bytes are hashed like others, so an empty payload still gets a full id.
    EXPECT_EQ(payload_digest_id("INV-01", ""),
              "tarvenel-INV-01-e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(payload_digest_id("A", "abc"),
              "tarvenel-A-ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The fixed part is 74 characters: 9 for "tarvenel-", 1 for the second dash and 64 hex digits.
    // Only the text changes the length.
    EXPECT_EQ(payload_digest_id("batch-10", "[]").size(), std::string("batch-10").size() + 74);
}

TEST(AlreadyHeld, RecognisedOnlyWithTheDocumentsNumber) {
    struct Case {
        std::string text;
        bool held;
        bool explained;
    };
    // The phrase matches in either letter case and in several wordings, but the number must match
    // exactly, so "b-7" does not count for B-7. The number alone is not enough either, as the bad
    // TAN case shows. Only the first wording is also rewritten into the longer explanation.
    const Case cases[] = {
        {"invoice B-7 already fiscalised", true, true},  {"INVOICE B-7 ALREADY FISCALISED", true, false},
        {"invoice B-7 already fiscalized", true, false}, {"the authority already holds B-7", true, false},
        {"invoice already fiscalised", false, false},    {"invoice b-7 already fiscalised", false, false},
        {"rejected: B-7 has a bad TAN", false, false},   {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_held_by_authority(c.text, "B-7"), c.held) << c.text;
        const auto explained = explain_already_held(c.text, "B-7");
        // A text that is not explained comes back unchanged, so comparing with the input tells
        // whether it was rewritten.
        EXPECT_EQ(explained != c.text, c.explained) << c.text;
        if (c.explained) {
            EXPECT_EQ(explained,
                      "MRA already holds B-7, but its IRN never reached this store. Look the invoice up on the MRA "
                      "portal and use Record IRN to file the reference here. (Gateway said: " +
                          c.text + ")");
            // The explanation may itself be stored and judged again later, so it has to pass the
            // same recognition as the raw text.
            EXPECT_TRUE(is_held_by_authority(explained, "B-7")) << "an explained text holds the document";
        }
    }
}

TEST(RequireInvoiceId, OnlyAUsableFirstIdCounts) {
    struct Case {
        std::vector<std::string> ids;
        std::optional<std::string> id;
    };
    // Only the first id is looked at. An empty list, an empty string, "." and ".." all count as no
    // id, while "..." is accepted, so the rule refuses exact values and not dots in general.
    const Case cases[] = {{{"gw-1", "gw-2"}, "gw-1"}, {{}, std::nullopt},     {{""}, std::nullopt},
                          {{"."}, std::nullopt},      {{".."}, std::nullopt}, {{"..."}, "..."}};
    for (const auto& c : cases) {
        mra::Accepted accepted;
        accepted.invoiceIds = c.ids;
        auto got = require_invoice_id(accepted);
        if (c.id) {
            ASSERT_TRUE(got.ok());
            EXPECT_EQ(got.value(), *c.id);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().message(), "the gateway accepted the document but returned no invoice id");
        }
    }
}

}  // namespace
}  // namespace tarvenel::store::fiscal
