#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tarvenel::money {

class DocumentNumberError : public std::runtime_error {
  public:
    enum class Kind : std::uint8_t { empty, too_long, component_length, sequence_too_large, illegal_character };

    static DocumentNumberError empty();
    static DocumentNumberError too_long(std::size_t length, std::size_t maximum);
    static DocumentNumberError component_length(std::string_view component, std::size_t length, std::size_t minimum,
                                                std::size_t maximum);
    static DocumentNumberError sequence_too_large(std::uint32_t sequence, std::uint32_t maximum);
    static DocumentNumberError illegal_character(char32_t character);

    Kind kind() const noexcept { return kind_; }
    // "store", "till" or "fiscal year" for component_length; empty otherwise.
    const std::string& component() const noexcept { return component_; }
    // Length and bounds for too_long and component_length (too_long has no minimum).
    std::size_t length() const noexcept { return length_; }
    std::size_t minimum() const noexcept { return minimum_; }
    std::size_t maximum() const noexcept { return maximum_; }
    // For sequence_too_large; maximum() holds the limit.
    std::uint32_t sequence() const noexcept { return sequence_; }
    // For illegal_character; an ill-formed UTF-8 byte is reported as U+FFFD.
    char32_t character() const noexcept { return character_; }

  private:
    DocumentNumberError(Kind kind, const std::string& text);

    Kind kind_;
    std::string component_;
    std::size_t length_ = 0;
    std::size_t minimum_ = 0;
    std::size_t maximum_ = 0;
    std::uint32_t sequence_ = 0;
    char32_t character_ = 0;
};

// A character as a quoted literal for messages: 'a', '\'', '\n', 'é', '\u{7f}'.
std::string char_literal(char32_t character);

// The number of a sale document: 1 to 16 bytes, each an ASCII letter or digit, '-' or '/'.
class DocumentNumber {
  public:
    static constexpr std::size_t max_length = 16;
    static constexpr std::uint32_t max_sequence = 999'999;
    static constexpr unsigned min_width = 4;
    static constexpr unsigned max_width = 6;

    // prefix + till + "-" + fiscal_year + "-" + zero-padded sequence. The width is clamped to 4..6
    // and never cuts a longer sequence. Letters keep their case. Throws DocumentNumberError.
    static DocumentNumber compose(std::string_view prefix, std::string_view till, std::string_view fiscal_year,
                                  std::uint32_t sequence, unsigned width);
    // Accepts a number that obeys the rule above; throws DocumentNumberError otherwise.
    static DocumentNumber parse(std::string_view text);

    const std::string& str() const noexcept { return text_; }

    friend bool operator==(const DocumentNumber&, const DocumentNumber&) = default;

  private:
    explicit DocumentNumber(std::string text) : text_(std::move(text)) {}

    std::string text_;
};

}  // namespace tarvenel::money

template <>
struct fmt::formatter<tarvenel::money::DocumentNumber> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const tarvenel::money::DocumentNumber& number, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(number.str(), ctx);
    }
};
