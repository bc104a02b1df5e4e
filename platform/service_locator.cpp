/*
 * Keeps services in one map keyed by type and name, and answers a lookup according to the entry's
 * kind. The header's templates erase the service type and funnel into add and resolve, which
 * handle void pointers; the type in the key is what makes the cast back in get valid. Factories
 * run while the map is open to change, so a factory may itself look up or register services.
 */
#include "platform/service_locator.hpp"

namespace melvora {

namespace {

std::string describeKey(const char* typeName, const std::string& name) {
    return name.empty() ? std::string(typeName) : std::string(typeName) + " (" + name + ")";
}

}  // namespace

ServiceLocator& ServiceLocator::instance() {
    static ServiceLocator locator;
    return locator;
}

void ServiceLocator::add(Key key, Entry entry, const char* typeName) {
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        if (!allowReassignment_) {
            throw ServiceAlreadyRegistered("Service already registered: " +
                                           describeKey(typeName, key.second));
        }
        it->second = std::move(entry);
        return;
    }
    entries_.emplace(std::move(key), std::move(entry));
}

std::shared_ptr<void> ServiceLocator::resolve(const Key& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        throw ServiceNotRegistered("Service not registered: " +
                                   describeKey(key.first.name(), key.second));
    }
    Entry& entry = it->second;
    switch (entry.kind) {
        case Kind::singleton:
            return entry.instance;
        case Kind::factory: {
            auto factory = entry.factory;  // the factory may re-register its own key
            return factory();
        }
        case Kind::lazy:
            if (!entry.instance) {
                if (entry.building) {
                    throw std::logic_error("Cyclic lazy singleton: " +
                                           describeKey(key.first.name(), key.second));
                }
                // Set before the factory runs, so a factory that asks for its own key, directly or
                // through another lazy service, gets the logic_error above instead of recursing
                // without end.
                entry.building = true;
                try {
                    auto factory = entry.factory;
                    auto built = factory();
                    // std::map keeps references valid while other keys are added.
                    Entry& again = entries_.at(key);
                    again.building = false;
                    // With reassignment on, the factory may have registered an instance under this
                    // key; that one is kept and the built one dropped.
                    if (!again.instance) {
                        again.instance = std::move(built);
                    }
                    return again.instance;
                } catch (...) {
                    if (auto again = entries_.find(key); again != entries_.end()) {
                        // Lets a later lookup try the factory again after a failure.
                        again->second.building = false;
                    }
                    throw;
                }
            }
            return entry.instance;
    }
    return nullptr;
}

void ServiceLocator::reset() {
    // Destroy services outside the map: a destructor may look something up.
    auto old = std::move(entries_);
    // A moved-from map has no guaranteed content, so it is emptied explicitly.
    entries_.clear();
    allowReassignment_ = false;
    old.clear();
}

}  // namespace melvora
