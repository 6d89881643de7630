// Numeric keys to indexes for the directories' lookups held in memory:
// open addressing over a power-of-two table, since every derivation looks
// up several bank codes. The first value inserted for a key stays.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zoz::banking {

class KeyTable {
 public:
  void Clear() {
    slots_.assign(16, Slot{});
    size_ = 0;
  }
  void Insert(std::int32_t key, std::int32_t value) {
    if (slots_.empty() || (size_ + 1) * 2 > slots_.size()) Grow();
    Slot& slot = Probe(key);
    if (slot.used) return;
    slot = Slot{key, value, true};
    ++size_;
  }
  const std::int32_t* Find(std::int32_t key) const {
    if (slots_.empty()) return nullptr;
    const Slot& slot = const_cast<KeyTable*>(this)->Probe(key);
    return slot.used ? &slot.value : nullptr;
  }
  bool Contains(std::int32_t key) const { return Find(key) != nullptr; }

 private:
  struct Slot {
    std::int32_t key = 0;
    std::int32_t value = 0;
    bool used = false;
  };
  // The slot of key, or the empty slot where it belongs.
  Slot& Probe(std::int32_t key) {
    const std::size_t mask = slots_.size() - 1;
    // The product's high bits: its low bits follow the key's low bits alone.
    std::size_t i = static_cast<std::size_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(key)) *
                                              0x9E3779B97F4A7C15ULL) >> 40) & mask;
    while (slots_[i].used && slots_[i].key != key) i = (i + 1) & mask;
    return slots_[i];
  }
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(16, old.size() * 2), Slot{});
    size_ = 0;
    for (const Slot& slot : old) {
      if (slot.used) Insert(slot.key, slot.value);
    }
  }
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace zoz::banking
