// The bouncing contact and the keypad matrix read through the bank.
#include "devices/keypad.h"

#include <algorithm>

#include "devices/bus.h"
#include "devices/ports.h"
#include "devices/state.h"

namespace sim {

// Turns key presses into contact movements, with or without bounce, and shows the result as matrix
// bytes and as the level on PG1. press() and release() set a key's Contact, which moves, leaves
// its later toggles with the scheduler and calls update() to drive the pin. Reads look at closed_,
// not target_, so the firmware sees the bounce. All the keys draw from one generator, so the order
// of their edges decides how each one chatters.
static_assert(Keypad::kBase == kKeypadBase, "the keypad's page is in the memory map");

namespace {

constexpr unsigned kMaxBouncePairs = 3;

}  // namespace

Contact::Contact(Scheduler& scheduler, SplitMix64& rng, Time bounce, std::function<void()> changed)
    : sched_(scheduler), rng_(rng), bounce_(bounce), changed_(std::move(changed)) {}

void Contact::set(bool pressed) {
    // A repeated press draws nothing from the generator and leaves a running chatter alone.
    if (pressed == target_) return;
    target_ = pressed;
    sched_.cancel(chatter_);
    toggles_.clear();
    if (bounce_ > 1) {
        // The contact moves now and toggles back and forth 2m times, the last
        // toggle `span` from now.
        Time span = 1 + rng_.below(bounce_);
        unsigned m = static_cast<unsigned>(1 + rng_.below(kMaxBouncePairs));
        // The other 2m - 1 toggles fall in now + 1 to now + span - 1, which takes a span of at
        // least 2; with a span of 1 the contact just moves. The even count brings closed_ back to
        // target_: a press with m = 2 goes closed, open, closed, open, closed.
        if (span >= 2) {
            Time now = sched_.now();
            toggles_.push_back(now + span);
            for (unsigned i = 1; i < 2 * m; ++i) toggles_.push_back(now + 1 + rng_.below(span - 1));
            std::sort(toggles_.begin(), toggles_.end(), std::greater<Time>());
        }
    }
    if (closed_ != target_) {
        closed_ = target_;
        changed_();
    }
    if (!toggles_.empty()) sched_.schedule(chatter_, toggles_.back());
}

// Needs a queued toggle: the event is scheduled only while toggles_ has one, and valid() refuses a
// snapshot that breaks this.
void Contact::fire(Time) {
    // Toggles due at the same moment cancel out in pairs.
    Time at = toggles_.back();
    while (!toggles_.empty() && toggles_.back() == at) {
        closed_ = !closed_;
        toggles_.pop_back();
    }
    // Called even when a pair cancelled out and closed_ is as before; update() then sets the same
    // level again.
    changed_();
    if (!toggles_.empty()) sched_.schedule(chatter_, toggles_.back());
}

void Contact::settle() {
    sched_.cancel(chatter_);
    toggles_.clear();
    if (closed_ != target_) {
        closed_ = target_;
        changed_();
    }
}

Keypad::Keypad(Scheduler& scheduler, Ports& ports, Time bounce, std::uint64_t seed)
    : ports_(ports), rng_(seed) {
    // The contact's constructor does not call back, so update() never meets a key that is still
    // null.
    for (auto& key : keys_) key = std::make_unique<Contact>(scheduler, rng_, bounce, [this] { update(); });
    update();
}

void Keypad::reset() {
    for (auto& key : keys_) key->settle();
    // settle() calls back only for a contact that moves, so the pin is driven here for the case
    // where none did.
    update();
}

void Keypad::update() {
    bool any = false;
    for (const auto& key : keys_) any = any || key->closed();
    ports_.setInput('G', kIntPin, !any);
}

void Keypad::press(int key) {
    if (key >= 0 && key < static_cast<int>(kKeys)) keys_[key]->set(true);
}

void Keypad::release(int key) {
    if (key >= 0 && key < static_cast<int>(kKeys)) keys_[key]->set(false);
}

bool Keypad::held(int key) const {
    return key >= 0 && key < static_cast<int>(kKeys) && keys_[key]->pressed();
}

// Example: offset 0x1A has only A2 low, which selects row 1; with key 6 closed, 4 * 1 + (3 - 1) =
// 6 clears bit 1 and the byte is 0xFD.
std::uint8_t Keypad::rowByte(std::uint32_t offset) const {
    std::uint8_t columns = 0x0F;
    for (unsigned row = 0; row < 4; ++row) {
        if ((offset >> (row + 1)) & 1) continue;  // address line high: row not selected
        for (unsigned bit = 0; bit < 4; ++bit)
            if (keys_[4 * row + (3 - bit)]->closed()) columns &= static_cast<std::uint8_t>(~(1u << bit));
    }
    return static_cast<std::uint8_t>(0xF0 | columns);
}

std::uint32_t Keypad::read(std::uint32_t addr, unsigned size) {
    // The bank is 8 bits wide: a wider access is made of byte reads.
    std::uint32_t v = 0;
    // Each byte has its own address and so its own rows: a word read at offset 0x1C gets row 0 in
    // its two low bytes, while the upper two (A1 high) select no row and read 0xFF.
    for (unsigned i = 0; i < size; ++i) v |= std::uint32_t{rowByte(addr - kBase + i)} << (8 * i);
    return v;
}

namespace {
// A chatter holds 2 to 2·kMaxBouncePairs toggles.
constexpr std::size_t kMaxToggles = 2 * kMaxBouncePairs;
}  // namespace

void Contact::fields(StateIo& io) {
    io.flag(target_);
    io.flag(closed_);
    const std::uint32_t n = io.count(toggles_.size(), kMaxToggles);
    if (!io.saving()) toggles_.resize(n);
    for (Time& t : toggles_) io.u64(t);
    io.event(chatter_);
}

void Contact::saveState(StateWriter& out) const {
    StateIo io(out);
    const_cast<Contact*>(this)->fields(io);
}

// A pending chatter needs a toggle to make: firing takes the last one.
bool Contact::valid(const StateIo& io) const {
    return !(io.read(chatter_).pending && toggles_.empty());
}

void Contact::requeue(const StateIo& io) {
    const StateReader::EventRecord e = io.read(chatter_);
    sched_.requeue(chatter_, e.pending, e.due, e.seq);
}

bool Contact::restoreState(StateReader& in) {
    StateIo io(in);
    fields(io);
    if (!in.ok() || !valid(io)) return in.fail();
    requeue(io);
    return true;
}

void Keypad::fields(StateIo& io) {
    std::uint64_t rng = rng_.state();
    io.u64(rng);
    // When saving, this puts back the value just read and changes nothing.
    rng_.setState(rng);
    for (auto& key : keys_) key->fields(io);
}

void Keypad::saveState(StateWriter& out) const {
    StateIo io(out);
    const_cast<Keypad*>(this)->fields(io);
}

bool Keypad::restoreState(StateReader& in) {
    StateIo io(in);
    fields(io);
    for (const auto& key : keys_)
        if (!key->valid(io)) in.fail();
    if (!in.ok()) return in.fail();
    // A second pass, so that a bad last key leaves no event of the earlier ones queued.
    for (auto& key : keys_) key->requeue(io);
    return true;
}

}  // namespace sim
