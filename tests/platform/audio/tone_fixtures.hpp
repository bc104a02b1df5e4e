#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace melvora::testing {

// Short audio files made at test time with ffmpeg, and a rough reading of what a recording
// holds: which tones, in which order, and how much silence.

// The ffmpeg program, or empty when it is not installed.
std::string ffmpegProgram();

// Writes a mono MP3 with a sine tone of `hertz` lasting `length`; throws
// std::runtime_error when ffmpeg fails.
std::filesystem::path writeTone(const std::filesystem::path& folder, int hertz,
                                std::chrono::milliseconds length);

// Writes a mono MP3 of digital silence lasting `length`; throws std::runtime_error when
// ffmpeg fails.
std::filesystem::path writeSilence(const std::filesystem::path& folder,
                                   std::chrono::milliseconds length);

// Writes a mono MP3: the tone for `before`, digital silence (every sample zero) for
// `silence`, the tone again for `after`; throws std::runtime_error when ffmpeg fails.
std::filesystem::path writeToneWithSilence(const std::filesystem::path& folder, int hertz,
                                           std::chrono::milliseconds before,
                                           std::chrono::milliseconds silence,
                                           std::chrono::milliseconds after);

// Writes `bytes` bytes that are not audio, under an audio file's name.
std::filesystem::path writeGarbage(const std::filesystem::path& folder, std::size_t bytes);

// 16-bit samples of a WAV file, first channel only. A size field of 0 or one past the
// end (recorders killed before they close the file) reads to the end of the file.
struct Recording {
    int sampleRate = 0;
    std::vector<float> samples;  // -1.0 to 1.0

    std::chrono::milliseconds length() const;
};
Recording readWave(const std::filesystem::path& file);

// One stretch of the recording: a tone of one of the candidate frequencies, or silence
// (hertz 0).
struct Stretch {
    int hertz = 0;
    std::chrono::milliseconds length{0};
};

// Splits the recording into 20 ms frames, labels each with the loudest candidate
// frequency or silence, and joins equal neighbours. Stretches shorter than `shortest`
// (encoder padding, the edges between items) are dropped and their neighbours joined.
std::vector<Stretch> stretches(const Recording& recording, const std::vector<int>& candidates,
                               std::chrono::milliseconds shortest = std::chrono::milliseconds(100));

// The tones of `stretches(...)` in order, without the silences.
std::vector<int> toneOrder(const Recording& recording, const std::vector<int>& candidates);

}  // namespace melvora::testing
