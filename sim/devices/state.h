// A part of the board's state as bytes: what each device model writes when
// the board is saved and reads back when it is restored.
//
// Little-endian fixed-width fields, in the order the model writes them. The
// reader never reads past its bytes: a short or inconsistent record makes
// ok() false (the model checks its values as it reads them), and what it
// then reads is zero.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "devices/device.h"

namespace sim {

class StateWriter {
public:
    void u8(std::uint8_t v) { bytes_.push_back(v); }
    void flag(bool v) { u8(v ? 1 : 0); }
    void u32(std::uint32_t v) { put(&v, 4); }
    void u64(std::uint64_t v) { put(&v, 8); }
    void bytes(const void* p, std::size_t n) { put(p, n); }
    // A length-prefixed run of bytes.
    void blob(const std::string& s) {
        u64(s.size());
        put(s.data(), s.size());
    }
    // An event's place in the queue: pending or not, due time and tie order.
    void event(const Event& e) {
        flag(e.pending);
        u64(e.due);
        u64(e.seq);
        if (e.pending) events_.push_back(&e);
    }

    // A model whose state cannot be saved says why: a snapshot it could not
    // load back is refused when it is saved.
    void cannot(const std::string& why) {
        if (problem_.empty()) problem_ = why;
    }
    const std::string& problem() const { return problem_; }

    const std::vector<std::uint8_t>& data() const { return bytes_; }
    std::vector<std::uint8_t>& data() { return bytes_; }
    // The pending events written, so that the board can tell whether every
    // queued event has an owner that saves it.
    const std::vector<const Event*>& events() const { return events_; }

private:
    void put(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
    }
    std::vector<std::uint8_t> bytes_;
    std::vector<const Event*> events_;
    std::string problem_;
};

class StateReader {
public:
    StateReader(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}
    explicit StateReader(const std::vector<std::uint8_t>& v) : StateReader(v.data(), v.size()) {}

    bool ok() const { return ok_; }
    // Every byte read, none over.
    bool done() const { return ok_ && left_ == 0; }
    // Marks the record as inconsistent: a value out of its range.
    bool fail() {
        ok_ = false;
        return false;
    }
    // v when it is below limit, else fail() and 0.
    std::uint32_t below(std::uint32_t v, std::uint32_t limit) { return v < limit ? v : (fail(), 0u); }

    std::uint8_t u8() {
        std::uint8_t v = 0;
        get(&v, 1);
        return v;
    }
    bool flag() {
        std::uint8_t v = u8();
        if (v > 1) fail();
        return v == 1;
    }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        get(&v, 4);
        return v;
    }
    std::uint64_t u64() {
        std::uint64_t v = 0;
        get(&v, 8);
        return v;
    }
    void bytes(void* p, std::size_t n) { get(p, n); }
    // A run of bytes written by blob(), of at most `limit` bytes.
    std::string blob(std::size_t limit) {
        std::uint64_t n = u64();
        if (n > limit || n > left_) {
            fail();
            return {};
        }
        std::string s(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(n));
        p_ += n;
        left_ -= static_cast<std::size_t>(n);
        return s;
    }
    // An event as written by StateWriter::event.
    struct EventRecord {
        bool pending = false;
        Time due = 0;
        std::uint64_t seq = 0;
    };
    EventRecord event() {
        EventRecord r;
        r.pending = flag();
        r.due = u64();
        r.seq = u64();
        return r;
    }

private:
    void get(void* p, std::size_t n) {
        if (!ok_ || n > left_) {
            ok_ = false;
            std::memset(p, 0, n);
            return;
        }
        std::memcpy(p, p_, n);
        p_ += n;
        left_ -= n;
    }
    const std::uint8_t* p_;
    std::size_t left_;
    bool ok_ = true;
};

// A part's fields listed once for both ways: saving writes each field from
// where it lies, restoring reads it back into the same place. The model's
// checks of what was read come after the list, apart from it; the events
// read are put back in the queue (requeue) only once they have passed.
//
// A model's list takes its fields as lvalues, so a save passes the model
// as const_cast: a saving StateIo never writes to them.
class StateIo {
public:
    explicit StateIo(StateWriter& out, std::uint32_t version = 1) : out_(&out), version_(version) {}
    explicit StateIo(StateReader& in, std::uint32_t version = 1) : in_(&in), version_(version) {}

    bool saving() const { return out_ != nullptr; }
    // The version of the state read or written: a field a later version
    // added is listed under `if (io.version() >= N)`.
    std::uint32_t version() const { return version_; }

    void u8(std::uint8_t& v) {
        if (out_) out_->u8(v);
        else v = in_->u8();
    }
    void flag(bool& v) {
        if (out_) out_->flag(v);
        else v = in_->flag();
    }
    void u32(std::uint32_t& v) {
        if (out_) out_->u32(v);
        else v = in_->u32();
    }
    void u64(std::uint64_t& v) {
        if (out_) out_->u64(v);
        else v = in_->u64();
    }
    template <typename T, std::size_t N>
    void u32s(T (&a)[N]) {
        for (T& v : a) u32(v);
    }
    // Bytes of a length the model knows.
    void bytes(void* p, std::size_t n) {
        if (out_) out_->bytes(p, n);
        else in_->bytes(p, n);
    }
    // A length-prefixed run of at most `limit` bytes.
    void blob(std::string& s, std::size_t limit) {
        if (out_) out_->blob(s);
        else s = in_->blob(limit);
    }
    // A count of what follows, at most `limit` when read (a fail() beyond).
    std::uint32_t count(std::size_t n, std::uint32_t limit) {
        std::uint32_t v = static_cast<std::uint32_t>(n);
        u32(v);
        if (in_ && v > limit) {
            in_->fail();
            return 0;
        }
        return v;
    }
    // An event's place in the queue. Read, it is kept aside (read()) until
    // the model's checks have passed and requeue() puts it back.
    void event(Event& e) {
        if (out_) {
            out_->event(e);
            return;
        }
        loaded_.push_back({&e, in_->event()});
    }
    // The record read for e (all zero for one not read).
    StateReader::EventRecord read(const Event& e) const {
        for (const Loaded& l : loaded_)
            if (l.event == &e) return l.record;
        return {};
    }
    void requeue(Scheduler& sched) const {
        for (const Loaded& l : loaded_) sched.requeue(*l.event, l.record.pending, l.record.due, l.record.seq);
    }

    // A state that could not be loaded back: the save is refused, why said.
    void cannot(const std::string& why) {
        if (out_) out_->cannot(why);
    }

    bool ok() const { return out_ || in_->ok(); }
    // The state read is one the model could not have been in.
    bool fail() { return in_ ? in_->fail() : false; }

private:
    struct Loaded {
        Event* event;
        StateReader::EventRecord record;
    };
    StateWriter* out_ = nullptr;
    StateReader* in_ = nullptr;
    std::uint32_t version_;
    std::vector<Loaded> loaded_;
};

}  // namespace sim
