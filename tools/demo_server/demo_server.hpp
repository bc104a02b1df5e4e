#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHttpServer>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fake_api_server.hpp"
#include "support/fake_file_host.hpp"
#include "tools/demo_server/demo_programme.hpp"
#include "tools/demo_server/tcp_gate.hpp"

namespace melvora::demo {

// The ports lie below Linux's range for outgoing connections (32768 and up), so no
// connection of another program can be holding one when the server starts.
struct DemoOptions {
    QString dataFolder = "demo-data";
    quint16 apiPort = 17443;    // api.melvora.test
    quint16 filesPort = 17444;  // music., ads. and advert.melvora.test
    quint16 adminPort = 17480;  // plain HTTP, loopback only
    std::string pin = "246810";
};

// The demo zone over HTTPS on fixed local ports, with a small admin interface that
// switches faults on and off and shows the request log. Built on the tests' fake API
// server and file host. Event loop only.
class DemoServer {
public:
    // Makes or loads the certificates and the audio, and starts listening. Throws
    // std::runtime_error (a port taken, ffmpeg missing, the data folder not writable).
    explicit DemoServer(DemoOptions options);
    ~DemoServer();

    const DemoOptions& options() const noexcept { return options_; }
    QString rootCertificatePath() const;
    int generatedAudioFiles() const noexcept { return generatedAudio_; }

private:
    struct LogEntry {
        QDateTime time;
        QString server;  // "api" or "files"
        QString method;
        QString path;
        QString query;
        int status = 0;
        QByteArray body;
    };

    void installRoutes();
    testing::FakeApiServer::Reply sessionAnswer(const testing::FakeApiServer::Request& request);
    void adjust(const testing::FakeApiServer::Request& request,
                testing::FakeApiServer::Reply& reply);
    void collectFileRequests();
    void scheduleAdvertNow();
    // Serves the programme as the switches have it now.
    void installZone();
    void setOffline(bool offline);
    void setCorrupt(const QByteArray& path, bool corrupt);
    QByteArray answerAdmin(const QString& path, const QString& query, int& status);
    QByteArray statusJson() const;
    QByteArray logJson(std::size_t since) const;
    void print(const LogEntry& entry) const;

    DemoOptions options_;
    DemoProgramme programme_;
    int generatedAudio_ = 0;
    testing::TestTlsIdentity identity_;
    std::unique_ptr<testing::FakeApiServer> api_;
    std::unique_ptr<testing::FakeFileHost> files_;
    std::unique_ptr<TcpGate> apiGate_;
    std::unique_ptr<TcpGate> filesGate_;
    QHttpServer admin_;
    QTimer fileLogTimer_;
    std::size_t fileRequestsSeen_ = 0;

    std::string token_;
    bool offline_ = false;
    bool suspended_ = false;
    int slowMilliseconds_ = 0;
    bool advertPending_ = false;
    bool deadAir_ = false;
    bool contentPending_ = false;  // the next session answer asks for a content update
    std::optional<QDateTime> advertAt_;
    std::set<QByteArray> corrupted_;
    std::vector<LogEntry> log_;
};

}  // namespace melvora::demo
