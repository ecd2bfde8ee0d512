#pragma once
// The header fields of one request, in the order they arrived. Names compare without regard to
// ASCII case; values are kept as received, bytes and all.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvenel::store::http {

struct Header {
    std::string name;
    std::string value;
};

class Headers {
  public:
    Headers() = default;
    Headers(std::initializer_list<Header> fields) : fields_(fields) {}

    void add(std::string name, std::string value) { fields_.push_back({std::move(name), std::move(value)}); }

    // The value of the first field of that name.
    std::optional<std::string_view> first(std::string_view name) const;
    // Every value of that name, in order.
    std::vector<std::string_view> all(std::string_view name) const;

    std::size_t size() const { return fields_.size(); }
    auto begin() const { return fields_.begin(); }
    auto end() const { return fields_.end(); }

  private:
    std::vector<Header> fields_;
};

bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace tarvenel::store::http
