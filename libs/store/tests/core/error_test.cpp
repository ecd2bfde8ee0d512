/*
 * Checks how each kind of ApiError becomes an HTTP status and a JSON body, comparing the whole
 * body text. The factory functions build the errors, and status() and body() are what a client
 * would get. Database errors differ from the rest: their detail stays in text() and the body
 * carries a fixed sentence.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace tarvenel::store {
namespace {

struct ErrorCase {
    ApiError error;
    int status;
    std::string body;
};

TEST(ApiError, KindsAnswerTheirStatusCodeAndMessage) {
    // Some kinds share a status, as conflict and series_exhausted share 409, so clients tell them
    // apart by the error code in the body. Quotes in a message are escaped, while é stays as it
    // is.
    const ErrorCase cases[] = {
        {ApiError::database("connection refused"), 500,
         R"({"error":"database","message":"the store server could not complete the request"})"},
        {ApiError::unbalanced("lines do not add up"), 422, R"({"error":"unbalanced","message":"lines do not add up"})"},
        {ApiError::not_found("store", "ABC"), 404, R"({"error":"not_found","message":"store 'ABC' not found"})"},
        {ApiError::bad_request("name \"x\" is é"), 400, R"({"error":"bad_request","message":"name \"x\" is é"})"},
        {ApiError::unauthenticated(), 401, R"({"error":"unauthenticated","message":"sign in to continue"})"},
        {ApiError::forbidden("manage items or change prices"), 403,
         R"({"error":"forbidden","message":"this needs permission to manage items or change prices"})"},
        {ApiError::tooling("pg_dump failed"), 500, R"({"error":"tooling","message":"pg_dump failed"})"},
        {ApiError::conflict("taken"), 409, R"({"error":"conflict","message":"taken"})"},
        {ApiError::series_exhausted("01", "25"), 409,
         R"({"error":"series_exhausted","message":"document series exhausted for till 01 in 25"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.status(), c.status) << c.error.code();
        EXPECT_EQ(c.error.body(), c.body);
    }
}

TEST(ApiError, DatabaseTextIsKeptForTheLogOnly) {
    auto e = ApiError::database("pool timed out while waiting for an open connection");
    EXPECT_EQ(e.text(), "database error: pool timed out while waiting for an open connection");
    // The client's text must not hold even a part of the detail.
    EXPECT_EQ(e.body().find("pool"), std::string::npos);
}

}  // namespace
}  // namespace tarvenel::store
