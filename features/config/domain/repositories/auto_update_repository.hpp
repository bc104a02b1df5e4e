#pragma once

namespace melvora {

// Where an update would come from and go to. It offers no operations yet: the check only
// records that it ran.
class AutoUpdateRepository {
public:
    virtual ~AutoUpdateRepository() = default;
};

}  // namespace melvora
