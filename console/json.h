// A JSON document as torvik writes it: a small tree of values, written out as pure ASCII.
// Text from outside (a drive, a file name, sysfs) is only ever a string value: quotes,
// backslashes and control bytes are escaped, valid UTF-8 becomes \u escapes, and a byte that
// is not valid UTF-8 becomes U+FFFD, so the document is always well formed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class JsonValue {
public:
    enum class Kind { Null,
                      Bool,
                      Signed,
                      Unsigned,
                      String,
                      Array,
                      Object };

    JsonValue() = default;  // null
    // Named makers: no implicit conversion turns a pointer into a boolean or a number.
    static JsonValue null() { return JsonValue(); }
    static JsonValue boolean(bool b);
    static JsonValue integer(int64_t n);
    static JsonValue number(uint64_t n);
    static JsonValue string(std::string_view text);
    static JsonValue array();
    static JsonValue object();

    Kind kind() const { return kind_; }
    // Object members keep the order they were set in; setting a key again replaces its value.
    JsonValue &set(std::string_view key, JsonValue value);
    JsonValue &push(JsonValue value);  // arrays
    // The member's value, or null when the object has none (or this is no object).
    const JsonValue *find(std::string_view key) const;
    const std::vector<std::pair<std::string, JsonValue>> &members() const { return members_; }
    const std::vector<JsonValue> &items() const { return items_; }
    size_t size() const { return kind_ == Kind::Array ? items_.size() : kind_ == Kind::Object ? members_.size()
                                                                                              : 0; }

    // The document, indented by two blanks a level, ending in a newline.
    std::string text() const;

private:
    void write(std::string &out, unsigned depth) const;

    Kind kind_ = Kind::Null;
    bool bool_ = false;
    int64_t signed_ = 0;
    uint64_t unsigned_ = 0;
    std::string string_;
    std::vector<JsonValue> items_;
    std::vector<std::pair<std::string, JsonValue>> members_;
};

// Appends text as a JSON string literal (quotes included) in pure ASCII.
void VtrlJsonQuote(std::string &out, std::string_view text);
