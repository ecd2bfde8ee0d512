/*
 * Turns a test's call into one HTTP exchange on a new connection and hands back the status,
 * headers and body as an Answer. Signing in goes through the same send path as other requests, and
 * the token it returns can be passed straight to later calls. The two race helpers belong
 * together: one releases n threads at the same moment and collects their answers, the other checks
 * that exactly one of those answers won.
 */
#include "api_client.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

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
    // EXPECT_EQ records a failure without leaving the function, so this return keeps an error body
    // from being read for a token.
    if (a.status != 200) return "";
    return a.json().at("token").get<std::string>();
}

std::vector<Answer> at_once(int n, const std::function<Answer()>& request) {
    std::vector<Answer> answers(static_cast<std::size_t>(n));
    std::barrier start(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Each thread writes only its own slot of a vector sized beforehand, so the writes
            // need no lock.
            answers[static_cast<std::size_t>(i)] = request();
        });
    }
    for (auto& t : threads) t.join();
    return answers;
}

void expect_one_winner(const std::vector<Answer>& answers, int won_status, const Answer& refusal) {
    // With five answers and a won_status of 201, one 201 and four copies of the refusal pass; two
    // 201s leave the count at 2 and fail.
    int won = 0;
    for (const auto& a : answers) {
        if (a.status == won_status) {
            ++won;
            continue;
        }
        EXPECT_EQ(a.status, refusal.status) << a.body;
        EXPECT_EQ(a.body, refusal.body);
    }
    EXPECT_EQ(won, 1);
}

}  // namespace tarvenel::test
