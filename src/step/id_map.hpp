#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/hash.hpp"
#include "step/exchange.hpp"

namespace quorlin::step {

// Hash tables keyed by entity id: the ids are mixed, so that no numbering of a file puts its
// entities in one bucket.
template <class T>
using IdHashMap = std::unordered_map<EntityId, T, model::MixedHash>;
using IdHashSet = std::unordered_set<EntityId, model::MixedHash>;

// Values keyed by entity id. Ids are dense in practice, so ids below a limit (chosen from the
// file) index a flat array; the rest go to a hash map.
template <class T>
class IdMap {
public:
    IdMap() = default;
    explicit IdMap(EntityId dense_limit)
        : values_(static_cast<std::size_t>(dense_limit)), present_(values_.size(), 0) {}

    const T* find(EntityId id) const {
        if (id < values_.size()) return present_[id] ? &values_[id] : nullptr;
        const auto it = sparse_.find(id);
        return it == sparse_.end() ? nullptr : &it->second;
    }
    T* find(EntityId id) { return const_cast<T*>(std::as_const(*this).find(id)); }
    bool contains(EntityId id) const { return find(id) != nullptr; }

    // Sets the value, replacing any earlier one.
    void assign(EntityId id, T value) {
        if (id < values_.size()) {
            count_ += present_[id] ? 0 : 1;
            present_[id] = 1;
            values_[id] = std::move(value);
            return;
        }
        const auto [it, inserted] = sparse_.insert_or_assign(id, std::move(value));
        count_ += inserted ? 1 : 0;
    }
    // Sets the value only when the id has none; true when it did.
    bool insert(EntityId id, T value) {
        if (contains(id)) return false;
        assign(id, std::move(value));
        return true;
    }
    // The value, created empty when absent.
    T& operator[](EntityId id) {
        if (T* value = find(id)) return *value;
        assign(id, T{});
        return *find(id);
    }

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // fn(id, value) for every entry: the flat part in id order, then the rest in no order.
    template <class Fn>
    void for_each(Fn&& fn) const {
        for (std::size_t id = 0; id < values_.size(); ++id) {
            if (present_[id]) fn(static_cast<EntityId>(id), values_[id]);
        }
        for (const auto& [id, value] : sparse_) fn(id, value);
    }

private:
    std::vector<T> values_;
    std::vector<std::uint8_t> present_;
    IdHashMap<T> sparse_;
    std::size_t count_ = 0;
};

// The limit under which ids get a flat array: the largest id of the sections when it is at most
// a few times their instance count, else that bound.
EntityId dense_id_limit(const Exchange& exchange);
EntityId dense_id_limit(const Section& section);

// Every instance of an exchange structure by entity id, over all its sections in file order (an
// id may be given to several instances).
class InstanceIndex {
public:
    explicit InstanceIndex(const Exchange& exchange);

    // fn(Instance) for every instance with the id, in file order.
    template <class Fn>
    void for_each(EntityId id, Fn&& fn) const {
        const std::uint64_t* first = first_.find(id);
        if (first == nullptr) return;
        fn(instance_at(*first));
        if (const auto* more = more_.find(id)) {
            for (std::uint64_t at : *more) fn(instance_at(at));
        }
    }
    std::optional<Instance> first(EntityId id) const {
        const std::uint64_t* at = first_.find(id);
        if (at == nullptr) return std::nullopt;
        return instance_at(*at);
    }

private:
    Instance instance_at(std::uint64_t at) const {
        return exchange_->sections()[at >> 40][at & ((std::uint64_t{1} << 40) - 1)];
    }

    const Exchange* exchange_;
    IdMap<std::uint64_t> first_;  // section << 40 | instance index
    IdMap<std::vector<std::uint64_t>> more_;
};

}  // namespace quorlin::step
