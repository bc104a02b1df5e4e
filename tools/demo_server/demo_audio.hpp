#pragma once

#include <QByteArray>
#include <QString>
#include <map>
#include <string>

namespace melvora::demo {

// What one generated audio file sounds like: a spoken text over a soft two-note tone,
// with or without a gap of silence in its middle.
struct AudioRecipe {
    std::string speech;
    double toneHz = 220;
    double secondToneHz = 330;
    double toneVolume = 0.05;
    int seconds = 40;
    // Digital silence (every sample zero) for this long in the middle of the song, after
    // the voice; none when 0.
    int silentSeconds = 0;
};

struct AudioFile {
    QByteArray sha1;  // lowercase hexadecimal digest of the body
    QByteArray body;  // MP3
};

// Generated MP3 files kept in `folder` under their SHA-1 digests, with an index from each
// recipe to its digest, so only the first run pays for the generation (ffmpeg with its flite
// voice).
class AudioLibrary {
public:
    explicit AudioLibrary(QString folder);

    // The file for `recipe`, made now when the folder has none. Throws std::runtime_error
    // when ffmpeg is missing or fails.
    AudioFile get(const AudioRecipe& recipe);
    // Writes the index after new files were made; throws std::runtime_error.
    void save() const;
    int generated() const noexcept { return generated_; }

private:
    QString folder_;
    std::map<std::string, std::string> index_;  // recipe key -> digest
    int generated_ = 0;
};

}  // namespace melvora::demo
