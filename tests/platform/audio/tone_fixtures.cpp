/*
 * Makes MP3 fixtures with ffmpeg and judges recorded audio by naming the tones heard in it. The
 * writers each put one file in the given folder and return its path; those that run ffmpeg block
 * until it ends and throw when it fails. On the way back, readWave turns a 16-bit WAV file into a
 * Recording, stretches cuts that into runs of one tone or silence, and toneOrder reduces the runs
 * to a list of frequencies. Tones are matched only against the candidates the caller passes.
 */
#include "tone_fixtures.hpp"

#include <QProcess>
#include <QStandardPaths>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <stdexcept>

#include "platform/paths.hpp"

namespace melvora::testing {

namespace {

// Length of one analysis step, so measured stretches come out as multiples of 20 ms. Frames this
// short tell apart frequencies roughly 50 Hz or more from each other.
constexpr int frameMs = 20;

// Power of one frequency in a frame (Goertzel).
double power(const float* samples, std::size_t count, int sampleRate, int hertz) {
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * hertz / sampleRate);
    double previous = 0;
    double beforePrevious = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double current = samples[i] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    // The last two values are enough for the squared magnitude. It is not normalised, so compare
    // results only between frequencies of the same frame. Samples 1, 0, -1, 0 at a quarter of the
    // sample rate give a coefficient of 0, end with 0 and -2, and yield 4.
    return previous * previous + beforePrevious * beforePrevious -
           coefficient * previous * beforePrevious;
}

// Little-endian: 0x22 0x56 0x00 0x00 reads as 22050. The top byte is widened to unsigned before
// its shift, since 0xff << 24 does not fit an int.
std::uint32_t readU32(const unsigned char* bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t(bytes[3]) << 24);
}

std::uint16_t readU16(const unsigned char* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

}  // namespace

// Searches PATH; the result is empty when ffmpeg is not installed.
std::string ffmpegProgram() {
    return QStandardPaths::findExecutable("ffmpeg").toStdString();
}

std::filesystem::path writeTone(const std::filesystem::path& folder, int hertz,
                                std::chrono::milliseconds length) {
    const auto file =
        folder / ("tone-" + std::to_string(hertz) + "-" + std::to_string(length.count()) + ".mp3");
    QProcess ffmpeg;
    ffmpeg.start(QString::fromStdString(ffmpegProgram()),
                 {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  QString("sine=frequency=%1:sample_rate=22050:duration=%2")
                      .arg(hertz)
                      .arg(static_cast<double>(length.count()) / 1000.0),
                  "-ac", "1", "-c:a", "libmp3lame", "-b:a", "64k", pathToQString(file)});
    // waitForFinished returns false when the program could not start as well as after 30 seconds,
    // so both end in the exception. With the log level at error, stderr holds just the failure
    // text.
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0) {
        throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString());
    }
    return file;
}

std::filesystem::path writeSilence(const std::filesystem::path& folder,
                                   std::chrono::milliseconds length) {
    const auto file = folder / ("silence-" + std::to_string(length.count()) + ".mp3");
    QProcess ffmpeg;
    ffmpeg.start(
        QString::fromStdString(ffmpegProgram()),
        {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         QString("anullsrc=r=22050:cl=mono:d=%1").arg(static_cast<double>(length.count()) / 1000.0),
         "-ac", "1", "-c:a", "libmp3lame", "-b:a", "64k", pathToQString(file)});
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0) {
        throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString());
    }
    return file;
}

std::filesystem::path writeToneWithSilence(const std::filesystem::path& folder, int hertz,
                                           std::chrono::milliseconds before,
                                           std::chrono::milliseconds silence,
                                           std::chrono::milliseconds after) {
    // The name leaves out before and after, so calls that differ only in those overwrite each
    // other's file in the same folder.
    const auto file =
        folder / ("gap-" + std::to_string(hertz) + "-" + std::to_string(silence.count()) + ".mp3");
    auto seconds = [](std::chrono::milliseconds length) {
        return QString::number(static_cast<double>(length.count()) / 1000.0);
    };
    const QString tone = QString("sine=frequency=%1:sample_rate=22050:duration=").arg(hertz);
    QProcess ffmpeg;
    ffmpeg.start(QString::fromStdString(ffmpegProgram()),
                 {"-hide_banner",
                  "-loglevel",
                  "error",
                  "-y",
                  "-f",
                  "lavfi",
                  "-i",
                  tone + seconds(before),
                  "-f",
                  "lavfi",
                  "-i",
                  "anullsrc=r=22050:cl=mono:d=" + seconds(silence),
                  "-f",
                  "lavfi",
                  "-i",
                  tone + seconds(after),
                  "-filter_complex",
                  "[0][1][2]concat=n=3:v=0:a=1",
                  "-ac",
                  "1",
                  "-c:a",
                  "libmp3lame",
                  "-b:a",
                  "64k",
                  pathToQString(file)});
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0) {
        throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString());
    }
    return file;
}

std::filesystem::path writeGarbage(const std::filesystem::path& folder, std::size_t bytes) {
    const auto file = folder / "garbage.mp3";
    // The fixed seed gives the same bytes on every run, so a failing test can be repeated.
    std::mt19937 random(7);
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < bytes; ++i) {
        out.put(static_cast<char>(random() & 0xff));
    }
    return file;
}

// Counts in 64 bits before dividing: 33075 samples at 22050 Hz are 1500 ms. A recording without a
// sample rate has length 0.
std::chrono::milliseconds Recording::length() const {
    return std::chrono::milliseconds(
        sampleRate == 0 ? 0 : static_cast<long long>(samples.size()) * 1000 / sampleRate);
}

// Walks the chunks after the 12-byte header and returns at the first data chunk. The format chunk
// has to come before it, because bits is still 0 otherwise and the read throws.
Recording readWave(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        throw std::runtime_error("Not a WAV file: " + pathToUtf8(file));
    }
    Recording recording;
    int channels = 0;
    int bits = 0;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id(reinterpret_cast<const char*>(bytes.data() + at), 4);
        std::size_t size = readU32(bytes.data() + at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt " && body + 16 <= bytes.size()) {
            channels = readU16(bytes.data() + body + 2);
            recording.sampleRate = static_cast<int>(readU32(bytes.data() + body + 4));
            bits = readU16(bytes.data() + body + 14);
        } else if (id == "data") {
            if (bits != 16 || channels < 1) {
                throw std::runtime_error("Only 16-bit WAV files are read");
            }
            // A size of 0 or one past the end of the file is taken as "up to the end", as programs
            // writing WAV to a pipe cannot go back to fill in the real size.
            if (size == 0 || body + size > bytes.size()) {
                size = bytes.size() - body;
            }
            const std::size_t frameBytes = 2 * static_cast<std::size_t>(channels);
            // Steps over whole frames but keeps just the first channel. Samples scale to -1.0 up
            // to just below 1.0, so 16384 becomes 0.5.
            for (std::size_t i = body; i + frameBytes <= body + size; i += frameBytes) {
                const auto sample = static_cast<std::int16_t>(readU16(bytes.data() + i));
                recording.samples.push_back(static_cast<float>(sample) / 32768.0f);
            }
            return recording;
        }
        // Chunks are padded to an even length, and the padding byte is not part of size.
        at = body + size + (size & 1);
    }
    throw std::runtime_error("No audio data in " + pathToUtf8(file));
}

// Labels each frame with a candidate or 0 for silence, merges equal neighbours, then drops runs
// below shortest and merges again. Samples after the last whole frame are ignored.
std::vector<Stretch> stretches(const Recording& recording, const std::vector<int>& candidates,
                               std::chrono::milliseconds shortest) {
    // 441 samples at 22050 Hz. A rate too low for one sample per frame gives 0, which the loop
    // condition must catch because start would never advance.
    const std::size_t frame = static_cast<std::size_t>(recording.sampleRate) * frameMs / 1000;
    std::vector<Stretch> raw;
    for (std::size_t start = 0; frame > 0 && start + frame <= recording.samples.size();
         start += frame) {
        const float* samples = recording.samples.data() + start;
        double energy = 0;
        for (std::size_t i = 0; i < frame; ++i) {
            energy += static_cast<double>(samples[i]) * samples[i];
        }
        const double rms = std::sqrt(energy / static_cast<double>(frame));
        int label = 0;
        // Quieter frames keep label 0. Louder ones get the strongest candidate even if none really
        // fits, so include every tone that may occur.
        if (rms > 0.01) {
            double best = -1;
            for (const int hertz : candidates) {
                const double p = power(samples, frame, recording.sampleRate, hertz);
                if (p > best) {
                    best = p;
                    label = hertz;
                }
            }
        }
        if (!raw.empty() && raw.back().hertz == label) {
            raw.back().length += std::chrono::milliseconds(frameMs);
        } else {
            raw.push_back({label, std::chrono::milliseconds(frameMs)});
        }
    }
    std::vector<Stretch> joined;
    // Dropping a short run can bring two equal ones together: with shortest at 100 ms, 300 ms of
    // 440, 20 ms of silence and 300 ms of 440 become one 600 ms stretch. The dropped time is not
    // counted.
    for (const auto& stretch : raw) {
        if (stretch.length < shortest) {
            continue;
        }
        if (!joined.empty() && joined.back().hertz == stretch.hertz) {
            joined.back().length += stretch.length;
        } else {
            joined.push_back(stretch);
        }
    }
    return joined;
}

// Silence is removed only after the runs are joined, so a tone that resumes after a long enough
// pause is listed twice.
std::vector<int> toneOrder(const Recording& recording, const std::vector<int>& candidates) {
    std::vector<int> order;
    for (const auto& stretch : stretches(recording, candidates)) {
        if (stretch.hertz != 0) {
            order.push_back(stretch.hertz);
        }
    }
    return order;
}

}  // namespace melvora::testing
