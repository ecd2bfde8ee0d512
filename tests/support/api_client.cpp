#include "api_client.hpp"

#include <gtest/gtest.h>

namespace tarvenel::test {

std::optional<std::string> Answer::header(std::string_view name) const {
    return HttpResponse{status, headers, {}}.header(name);
}

Answer ApiClient::send(std::string_view method, std::string_view target, const Token& token,
                       const std::optional<std::string>& body, std::string_view content_type,
                       const HeaderList& headers) const {
    HeaderList all;
    if (token) all.emplace_back("Authorization", "Bearer " + *token);
    if (body && !content_type.empty()) all.emplace_back("Content-Type", std::string(content_type));
    all.insert(all.end(), headers.begin(), headers.end());
    HttpClient client(port_);
    auto r = client.request(method, target, all, body.value_or(""));
    return {r.status, std::move(r.headers), std::move(r.body)};
}

std::string ApiClient::sign_in(std::string_view store_code, std::string_view identifier, std::string_view secret,
                               const std::optional<std::string>& till_code) const {
    nlohmann::json body{{"store_code", store_code}, {"identifier", identifier}, {"password", secret}};
    if (till_code) body["till_code"] = *till_code;
    const Answer a = post("/v1/auth/sign-in", body);
    EXPECT_EQ(a.status, 200) << a.body;
    if (a.status != 200) return "";
    return a.json().at("token").get<std::string>();
}

}  // namespace tarvenel::test
