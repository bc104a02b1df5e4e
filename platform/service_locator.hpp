#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

namespace melvora {

// Looking up what was never registered is a programming error.
class ServiceNotRegistered : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Registering a key twice without the reassignment switch on.
class ServiceAlreadyRegistered : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Process-wide registry of services, keyed by type and an optional instance name.
// Singletons are kept as given, lazy singletons are built at their first lookup and kept,
// factories build a new object at every lookup (owned by the caller).
// Single-threaded: used on the event loop only.
class ServiceLocator {
public:
    template <class T>
    using Factory = std::function<std::shared_ptr<T>()>;

    // The one instance of the program.
    static ServiceLocator& instance();

    // Throws ServiceAlreadyRegistered when the key exists and reassignment is off.
    template <class T>
    void registerSingleton(std::shared_ptr<T> service, std::string name = {}) {
        Entry entry{Kind::singleton, std::static_pointer_cast<void>(std::move(service)), {}};
        add(Key{typeid(T), std::move(name)}, std::move(entry), typeid(T).name());
    }

    template <class T>
    void registerLazySingleton(Factory<T> factory, std::string name = {}) {
        add(Key{typeid(T), std::move(name)}, Entry{Kind::lazy, nullptr, erase(std::move(factory))},
            typeid(T).name());
    }

    template <class T>
    void registerFactory(Factory<T> factory, std::string name = {}) {
        add(Key{typeid(T), std::move(name)},
            Entry{Kind::factory, nullptr, erase(std::move(factory))}, typeid(T).name());
    }

    // Throws ServiceNotRegistered for an unknown key; passes on what a factory throws.
    template <class T>
    std::shared_ptr<T> get(std::string_view name = {}) {
        return std::static_pointer_cast<T>(resolve(Key{typeid(T), std::string(name)}));
    }

    template <class T>
    bool isRegistered(std::string_view name = {}) const {
        return entries_.contains(Key{typeid(T), std::string(name)});
    }

    // While on, registering an existing key replaces it.
    void setAllowReassignment(bool allow) noexcept { allowReassignment_ = allow; }
    bool allowReassignment() const noexcept { return allowReassignment_; }

    // Drops every registration (tests start from an empty locator).
    void reset();

private:
    enum class Kind { singleton, lazy, factory };
    struct Entry {
        Kind kind;
        std::shared_ptr<void> instance;
        std::function<std::shared_ptr<void>()> factory;
        bool building = false;
    };
    using Key = std::pair<std::type_index, std::string>;

    template <class T>
    static std::function<std::shared_ptr<void>()> erase(Factory<T> factory) {
        return [f = std::move(factory)]() -> std::shared_ptr<void> {
            return std::static_pointer_cast<void>(f());
        };
    }

    void add(Key key, Entry entry, const char* typeName);
    std::shared_ptr<void> resolve(const Key& key);

    std::map<Key, Entry> entries_;
    bool allowReassignment_ = false;
};

}  // namespace melvora
