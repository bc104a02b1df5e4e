/*
 * Builds the log-style text of an advert, where a small helper turns each optional date into its
 * own text or a placeholder word.
 */
#include "features/advertisements/domain/entities/advert.hpp"

namespace melvora {

namespace {

std::string dateText(const std::optional<DateTime>& date) {
    return date ? date->toString() : "null";
}

}  // namespace

std::string Advert::toString() const {
    return "Advert{id: " + std::to_string(id) + ", path: " + path + ", name: " + name +
           ", description: " + description + ", dateStart: " + dateText(dateStart) +
           ", dateEnd: " + dateText(dateEnd) + "}";
}

}  // namespace melvora
