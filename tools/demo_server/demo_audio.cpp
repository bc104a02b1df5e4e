/*
 * Turns audio recipes into MP3 files and keeps them on disk, so that a recipe already rendered
 * need not be rendered again. A request is reduced to a key, the key is looked up in the index,
 * and the stored file is used if its bytes still match its digest. Otherwise ffmpeg renders it in
 * a scratch folder and the result is stored under the digest of its bytes. New index entries stay
 * in memory until save() is called; without that call the next run renders them again.
 */
#include "tools/demo_server/demo_audio.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace melvora::demo {

namespace {

// Each field that shapes the sound has to enter the text, or two different recipes would share one
// file. A recipe of 60 s with 40 s of silence ends in "|60|gap 40".
std::string keyOf(const AudioRecipe& recipe) {
    std::string text = recipe.speech + "|" + std::to_string(recipe.toneHz) + "|" +
                       std::to_string(recipe.secondToneHz) + "|" +
                       std::to_string(recipe.toneVolume) + "|" + std::to_string(recipe.seconds);
    // Recipes without a gap keep the keys (and files) of earlier runs.
    if (recipe.silentSeconds > 0) {
        text += "|gap " + std::to_string(recipe.silentSeconds);
    }
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha1)
        .toHex()
        .toStdString();
}

// A missing or unreadable file gives an empty array, just as an empty file does, and the callers
// take that as nothing usable.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray generate(const AudioRecipe& recipe) {
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        throw std::runtime_error("No temporary folder for the demo audio");
    }
    // The speech goes through a file, so its commas, colons and quotes need no escaping in the
    // filter text.
    const QString textPath = scratch.filePath("speech.txt");
    const QString outPath = scratch.filePath("out.mp3");
    {
        QFile text(textPath);
        if (!text.open(QIODevice::WriteOnly)) {
            throw std::runtime_error("Cannot write " + textPath.toStdString());
        }
        text.write(QByteArray::fromStdString(recipe.speech));
    }
    // The tones last exactly this long and set the length of the mix: apad makes the voice
    // endless, so duration=shortest ends with the tones, and a longer speech is cut.
    const QString seconds = QString::number(recipe.seconds);
    // The fade takes 2 s, so a 40 s recipe starts it at 38; one shorter than 2 s starts it at 0.
    const QString fadeOut = QString::number(std::max(0, recipe.seconds - 2));
    // The voice starts after a short breath, over two soft sine tones, with gentle fades.
    QString filter = QString(
                         "[0:a]aresample=44100,adelay=delays=700:all=1,apad[v];"
                         "[1:a]volume=%1[a];[2:a]volume=%2[b];"
                         "[v][a][b]amix=inputs=3:duration=shortest:normalize=0,"
                         "afade=t=in:d=0.5,afade=t=out:st=%3:d=2")
                         .arg(recipe.toneVolume)
                         .arg(recipe.toneVolume * 0.6)
                         .arg(fadeOut);
    if (recipe.silentSeconds > 0) {
        // A gain of 0 gives samples of exactly zero, which the encoder keeps as silence.
        const int from = (recipe.seconds - recipe.silentSeconds) / 2;
        // A 60 s recipe with 40 s of silence is muted from 10 to 50. Being last in the chain, this
        // silences voice and tones together; the quotes keep the commas of between() from ending
        // the filter.
        filter += QString(",volume=volume=0:enable='between(t,%1,%2)'")
                      .arg(from)
                      .arg(from + recipe.silentSeconds);
    }
    const QStringList arguments{
        "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        "flite=textfile=" + textPath + ":voice=slt", "-f", "lavfi", "-i",
        QString("sine=frequency=%1:sample_rate=44100:duration=%2").arg(recipe.toneHz).arg(seconds),
        "-f", "lavfi", "-i",
        QString("sine=frequency=%1:sample_rate=44100:duration=%2")
            .arg(recipe.secondToneHz)
            .arg(seconds),
        "-filter_complex", filter, "-ac", "1", "-c:a", "libmp3lame", "-b:a", "64k",
        // No ID3 tag: the same recipe gives the same bytes and digest on every machine run.
        "-id3v2_version", "0", "-write_xing", "1", "-map_metadata", "-1", outPath};
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", arguments);
    if (!ffmpeg.waitForStarted(10'000)) {
        throw std::runtime_error("ffmpeg cannot be started (is it installed?)");
    }
    ffmpeg.waitForFinished(120'000);
    const QByteArray body = readAll(outPath);
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0 || body.isEmpty()) {
        throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString());
    }
    return body;
}

}  // namespace

AudioLibrary::AudioLibrary(QString folder) : folder_(std::move(folder)) {
    if (!QDir().mkpath(folder_)) {
        throw std::runtime_error("Cannot create " + folder_.toStdString());
    }
    const QByteArray text = readAll(folder_ + "/index.json");
    // With exceptions off, a missing or damaged index parses to a value that is no object, and the
    // library starts empty instead of failing.
    const auto json = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (json.is_object()) {
        for (const auto& [key, value] : json.items()) {
            if (value.is_string()) {
                index_[key] = value.get<std::string>();
            }
        }
    }
}

AudioFile AudioLibrary::get(const AudioRecipe& recipe) {
    const std::string key = keyOf(recipe);
    if (auto found = index_.find(key); found != index_.end()) {
        const QByteArray body =
            readAll(folder_ + "/" + QString::fromStdString(found->second) + ".mp3");
        const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex();
        // A deleted or altered file falls through to a new rendering instead of being returned
        // under a digest it no longer has.
        if (!body.isEmpty() && digest.toStdString() == found->second) {
            return {digest, body};
        }
    }
    const QByteArray body = generate(recipe);
    const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex();
    QSaveFile file(folder_ + "/" + QString::fromLatin1(digest) + ".mp3");
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit()) {
        throw std::runtime_error("Cannot store the generated audio in " + folder_.toStdString());
    }
    // Recorded after the commit, so a failed write throws with the index unchanged.
    index_[key] = digest.toStdString();
    ++generated_;
    return {digest, body};
}

void AudioLibrary::save() const {
    // The map is sorted and ordered_json keeps insertion order, so the same entries give the same
    // text.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto& [key, digest] : index_) {
        json[key] = digest;
    }
    QSaveFile file(folder_ + "/index.json");
    const QByteArray text = QByteArray::fromStdString(json.dump(1));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        throw std::runtime_error("Cannot write the audio index in " + folder_.toStdString());
    }
}

}  // namespace melvora::demo
