/*
 * Routes addresses either to flat ROM and RAM arrays or to the devices attached to fixed windows.
 * Device accesses go through read and write, which find the device with deviceAt and raise the
 * flags touched, wrote and varyingRead; this code raises them and never clears them. Memory is
 * reached through memoryAt, which the copying helpers share and which sets no flag. ROM starts as
 * 0xFF and RAM as zero.
 */
#include "bus.h"

#include <cstring>

namespace sim {

Bus::Bus() : rom_(kRomSize, 0xFF), ram_(kRamSize, 0) {}

void Bus::attach(Device& device, std::uint32_t base, std::uint32_t size) {
    if (base >= kSfrBase && base - kSfrBase < kSfrSize) {
        std::uint32_t first = (base - kSfrBase) >> kSfrSlotShift;
        // The last byte, not the end, picks the last slot, so a window that ends on a slot
        // boundary does not claim the next one.
        std::uint32_t last = (base - kSfrBase + size - 1) >> kSfrSlotShift;
        for (std::uint32_t i = first; i <= last && i < sfr_.size(); ++i) sfr_[i] = &device;
    } else if (base == kSegsBase) {
        segs_ = &device;
    } else if (base == kKeypadBase) {
        keypad_ = &device;
    }
}

void Bus::setSfrFallback(Device& device) {
    fallback_ = &device;
}

bool Bus::isDeviceWindow(std::uint32_t addr) {
    // The subtraction is unsigned: an address below the base wraps to a huge value and fails the
    // comparison, so one test covers both ends.
    return (addr - kSfrBase < kSfrSize) || (addr - kSegsBase < kDevicePage) ||
           (addr - kKeypadBase < kDevicePage);
}

Device* Bus::deviceAt(std::uint32_t addr) const {
    if (addr - kSfrBase < kSfrSize) {
        Device* d = sfr_[(addr - kSfrBase) >> kSfrSlotShift];
        return d ? d : fallback_;
    }
    if (addr - kSegsBase < kDevicePage) return segs_;
    if (addr - kKeypadBase < kDevicePage) return keypad_;
    return nullptr;
}

std::uint32_t Bus::read(std::uint32_t addr, unsigned size) {
    Device* d = deviceAt(addr);
    touched = true;
    // With no device the read gives 0, but touched is already set.
    if (!d) return 0;
    if (d->readVaries(addr)) varyingRead = true;
    return d->read(addr, size);
}

void Bus::write(std::uint32_t addr, std::uint32_t value, unsigned size) {
    wrote = true;
    touched = true;
    if (Device* d = deviceAt(addr)) d->write(addr, value, size);
}

const std::uint8_t* Bus::memoryAt(std::uint32_t addr, std::size_t n) const {
    auto inside = [&](std::uint32_t base, std::uint32_t size) {
        // Written with subtractions so that addr + n cannot overflow. The whole range must fit:
        // one that starts in RAM and runs past its end gives null.
        return addr >= base && addr - base <= size && n <= size - (addr - base);
    };
    if (inside(kRomBase, kRomSize)) return rom_.data() + (addr - kRomBase);
    if (inside(kRamBase, kRamSize)) return ram_.data() + (addr - kRamBase);
    return nullptr;
}

std::uint8_t* Bus::memoryAt(std::uint32_t addr, std::size_t n) {
    return const_cast<std::uint8_t*>(static_cast<const Bus*>(this)->memoryAt(addr, n));
}

bool Bus::readMemory(std::uint32_t addr, void* dst, std::size_t n) const {
    const std::uint8_t* p = memoryAt(addr, n);
    if (!p) return false;
    std::memcpy(dst, p, n);
    return true;
}

bool Bus::writeMemory(std::uint32_t addr, const void* src, std::size_t n) {
    std::uint8_t* p = memoryAt(addr, n);
    if (!p) return false;
    std::memcpy(p, src, n);
    return true;
}

}  // namespace sim
