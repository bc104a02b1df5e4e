#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "features/player/domain/entities/radio.hpp"

namespace melvora {

// One music programme of the zone. Identity equality: compare pointers.
struct Mix {
    std::int64_t id = 0;  // also its key in the local store
    std::string title;
    std::vector<RadioPtr> radios;
};

using MixPtr = std::shared_ptr<Mix>;

// The summary used to list and pick mixes, built from the stored form.
struct SimpleMix {
    std::int64_t id = 0;
    std::string title;
    std::string cover;  // of the mix's first radio

    friend bool operator==(const SimpleMix&, const SimpleMix&) = default;
};

}  // namespace melvora
