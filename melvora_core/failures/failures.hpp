#pragma once

#include <exception>

namespace melvora {

// Domain failures steer the user interface (the error page picks its texts by kind).
class Failure : public std::exception {
public:
    const char* what() const noexcept override { return name(); }
    virtual const char* name() const noexcept = 0;
};

// Kinds are stateless: any two of one kind are equal.
template <class Self>
class FailureKind : public Failure {
public:
    friend bool operator==(const Self&, const Self&) noexcept { return true; }
};

class NoInternetConnectionFailure final : public FailureKind<NoInternetConnectionFailure> {
public:
    const char* name() const noexcept override { return "NoInternetConnectionFailure"; }
};

class NoMusicContentFailure final : public FailureKind<NoMusicContentFailure> {
public:
    const char* name() const noexcept override { return "NoMusicContentFailure"; }
};

class NoValidGroupFailure final : public FailureKind<NoValidGroupFailure> {
public:
    const char* name() const noexcept override { return "NoValidGroupFailure"; }
};

// Never thrown by the program; the error page recognises it.
class NoFreeSpaceFailure final : public FailureKind<NoFreeSpaceFailure> {
public:
    const char* name() const noexcept override { return "NoFreeSpaceFailure"; }
};

}  // namespace melvora
