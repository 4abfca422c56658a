#include "json.h"

#include <cstdio>

namespace {

void appendEscape(std::string &out, uint32_t unit)
{
    char hex[8];
    // Only the low 16 bits are printed, so the text is always six characters plus a NUL, which
    // fits hex[8].
    snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(unit & 0xFFFF));
    out += hex;
}

void appendCodePoint(std::string &out, uint32_t cp)
{
    if (cp < 0x10000) {
        appendEscape(out, cp);
        return;
    }
    cp -= 0x10000;
    appendEscape(out, 0xD800 + (cp >> 10));
    appendEscape(out, 0xDC00 + (cp & 0x3FF));
}

// The code point of the UTF-8 sequence at text[i], and its length; 0 when the bytes there are
// no valid sequence (overlong forms, surrogates and values past U+10FFFF included).
size_t decodeUtf8(std::string_view text, size_t i, uint32_t &cp)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length;
    uint32_t min;
    // Leads 0xC0 and 0xC1 can only start overlong forms, and leads above 0xF4 only values past
    // U+10FFFF. A continuation byte as lead falls to the else branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800, cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000, cp = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is rejected. The caller guarantees i < size.
    if (text.size() - i < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (byte(i + k) & 0x3F);
    }
    // The minimum rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

void indent(std::string &out, unsigned depth) { out.append(2 * size_t(depth), ' '); }

}  // namespace

void VtrlJsonQuote(std::string &out, std::string_view text)
{
    out += '"';
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            uint32_t cp = 0;
            size_t n = decodeUtf8(text, i, cp);
            // An invalid byte becomes U+FFFD and consumes one byte only, so the next byte is tried
            // again as the start of a sequence.
            appendCodePoint(out, n ? cp : 0xFFFD);
            i += n ? n : 1;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                appendEscape(out, c);
            else
                out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
}

JsonValue JsonValue::boolean(bool b)
{
    JsonValue v;
    v.kind_ = Kind::Bool;
    v.bool_ = b;
    return v;
}

JsonValue JsonValue::integer(int64_t n)
{
    JsonValue v;
    v.kind_ = Kind::Signed;
    v.signed_ = n;
    return v;
}

JsonValue JsonValue::number(uint64_t n)
{
    JsonValue v;
    v.kind_ = Kind::Unsigned;
    v.unsigned_ = n;
    return v;
}

JsonValue JsonValue::string(std::string_view text)
{
    JsonValue v;
    v.kind_ = Kind::String;
    // The view is copied into an owned std::string, so the caller's text need not outlive the
    // value.
    v.string_ = text;
    return v;
}

JsonValue JsonValue::array()
{
    JsonValue v;
    v.kind_ = Kind::Array;
    return v;
}

JsonValue JsonValue::object()
{
    JsonValue v;
    v.kind_ = Kind::Object;
    return v;
}

JsonValue &JsonValue::set(std::string_view key, JsonValue value)
{
    if (kind_ != Kind::Object) return *this;
    // The search is linear. A replaced key keeps its original position.
    for (auto &m : members_)
        if (m.first == key) {
            m.second = std::move(value);
            return *this;
        }
    members_.emplace_back(std::string(key), std::move(value));
    return *this;
}

JsonValue &JsonValue::push(JsonValue value)
{
    if (kind_ == Kind::Array) items_.push_back(std::move(value));
    return *this;
}

const JsonValue *JsonValue::find(std::string_view key) const
{
    // A non-object never gains members because set refuses them, so the search finds nothing
    // there.
    for (const auto &m : members_)
        if (m.first == key) return &m.second;
    return nullptr;
}

std::string JsonValue::text() const
{
    std::string out;
    write(out, 0);
    // Only the top-level call adds the newline; nested values end at their closing bracket.
    out += '\n';
    return out;
}

void JsonValue::write(std::string &out, unsigned depth) const
{
    switch (kind_) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += bool_ ? "true" : "false"; return;
    case Kind::Signed: out += std::to_string(signed_); return;
    case Kind::Unsigned: out += std::to_string(unsigned_); return;
    case Kind::String: VtrlJsonQuote(out, string_); return;
    case Kind::Array:
        // Empty containers are written inline instead of on three lines.
        if (items_.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (size_t i = 0; i < items_.size(); ++i) {
            indent(out, depth + 1);
            items_[i].write(out, depth + 1);
            // Every item but the last is followed by a comma.
            out += i + 1 < items_.size() ? ",\n" : "\n";
        }
        indent(out, depth);
        out += ']';
        return;
    case Kind::Object:
        if (members_.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        for (size_t i = 0; i < members_.size(); ++i) {
            indent(out, depth + 1);
            VtrlJsonQuote(out, members_[i].first);
            out += ": ";
            members_[i].second.write(out, depth + 1);
            out += i + 1 < members_.size() ? ",\n" : "\n";
        }
        indent(out, depth);
        out += '}';
        return;
    }
}
