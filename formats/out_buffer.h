#pragma once

#include <algorithm>
#include <charconv>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>

#include "formats/shortest.h"

// The writers' common piece, not installed: text gathered in a buffer, with
// the numbers and dates of a row written straight into it.
namespace barwise::detail {

// The text of the last day written ("YYYY-MM-DD"), which the rows of one day share.
struct DayText {
    long long day = std::numeric_limits<long long>::min();
    char text[10];
};

// What date_text gives, written at `at` (room for 40 characters); the end.
char* write_date(char* at, double ole, DayText& last);

// Text gathered in a buffer: handed to a stream a block at a time (a million
// rows cost no stream call per field, and the output is never held whole), or
// kept whole in a text of the caller's, whose room is used again.
class Out {
public:
    // The block of a thread's writer to a stream is kept for its next one: a
    // row written alone (a live feed's) does not clear 64 KB first.
    explicit Out(std::ostream& stream) : stream_(&stream), text_(&own_) {
        Spare& spare = spare_block();
        if (!spare.lent) {
            spare.lent = lent_ = true;
            text_ = &spare.text;
        }
        if (text_->size() < kBlock) text_->resize(kBlock);
    }
    explicit Out(std::string& text) : text_(&text) {
        text.resize(std::max(text.capacity(), kBlock));
    }
    ~Out() {
        if (stream_) flush();
        else text_->resize(used_);
        if (lent_) spare_block().lent = false;
    }
    Out(const Out&) = delete;
    Out& operator=(const Out&) = delete;

    Out& operator<<(std::string_view text) {
        if (stream_ && text.size() > kBlock) {
            flush();
            stream_->write(text.data(), static_cast<std::streamsize>(text.size()));
            return *this;
        }
        used_ = static_cast<std::size_t>(std::copy(text.begin(), text.end(), room(text.size())) - text_->data());
        return *this;
    }
    Out& operator<<(const char* text) { return *this << std::string_view(text); }
    Out& operator<<(const std::string& text) { return *this << std::string_view(text); }
    Out& operator<<(char ch) {
        *room(1) = ch;
        ++used_;
        return *this;
    }
    Out& operator<<(int value) {
        char* at = room(16);
        used_ = static_cast<std::size_t>(std::to_chars(at, at + 16, value).ptr - text_->data());
        return *this;
    }
    // The shortest text that reads back as the same double.
    Out& number(double value) {
        used_ = static_cast<std::size_t>(write_shortest(room(kShortestRoom), value) - text_->data());
        return *this;
    }
    Out& date(double ole) {
        used_ = static_cast<std::size_t>(write_date(room(40), ole, day_) - text_->data());
        return *this;
    }
    void flush() {
        if (used_ > 0) stream_->write(text_->data(), static_cast<std::streamsize>(used_));
        used_ = 0;
    }

private:
    static constexpr std::size_t kBlock = 1 << 16;
    struct Spare {
        std::string text;
        bool lent = false;
    };
    static Spare& spare_block() {
        thread_local Spare spare;
        return spare;
    }

    // Room for `size` more characters: the block handed over when full, else the text grown.
    char* room(std::size_t size) {
        if (text_->size() - used_ < size) {
            if (stream_) flush();
            else text_->resize(std::max(2 * text_->size(), used_ + size));
        }
        return text_->data() + used_;
    }

    std::ostream* stream_ = nullptr;
    std::string own_;
    std::string* text_;
    std::size_t used_ = 0;
    bool lent_ = false;
    DayText day_;
};

}  // namespace barwise::detail
