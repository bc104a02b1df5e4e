// The demo server: the API and audio file hosts of one demo zone on this machine, for the
// demo build of the player (scripts/run starts both).

#include <QCommandLineParser>
#include <QCoreApplication>
#include <iostream>

#include "tools/demo_server/demo_server.hpp"

int main(int argc, char* argv[]) {
    // The application object comes first because the parser's process call reads its arguments and
    // the server's timer and sockets need its event loop.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("melvora-demo-server");

    QCommandLineParser parser;
    parser.setApplicationDescription("Serves a demo music zone to the demo build of the player.");
    parser.addHelpOption();
    // The struct's initial values double as the option defaults, so they are written down once:
    // without --api-port the parser hands back "17443", which becomes port 17443 again below.
    melvora::demo::DemoOptions options;
    const QCommandLineOption data("data", "Folder for certificates and audio.", "folder",
                                  options.dataFolder);
    const QCommandLineOption api("api-port", "Port of api.melvora.test.", "port",
                                 QString::number(options.apiPort));
    const QCommandLineOption files("files-port", "Port of the audio file hosts.", "port",
                                   QString::number(options.filesPort));
    const QCommandLineOption admin("admin-port", "Port of the admin interface (HTTP).", "port",
                                   QString::number(options.adminPort));
    const QCommandLineOption pin("pin", "The demo PIN.", "pin",
                                 QString::fromStdString(options.pin));
    parser.addOptions({data, api, files, admin, pin});
    // Ends the process itself after --help or on an unknown option, so in those cases no server is
    // built.
    parser.process(app);
    options.dataFolder = parser.value(data);
    options.apiPort = static_cast<quint16>(parser.value(api).toUInt());
    options.filesPort = static_cast<quint16>(parser.value(files).toUInt());
    options.adminPort = static_cast<quint16>(parser.value(admin).toUInt());
    options.pin = parser.value(pin).toStdString();

    // Flushed before the constructor starts, since that blocks while it prepares the zone and the
    // user would otherwise see nothing.
    std::cout << "Melvora demo server: preparing the zone in " << options.dataFolder.toStdString()
              << " (the first run generates the audio, about half a minute)" << std::endl;
    // The event loop runs inside this block so that the server lives as long as the loop does and
    // is destroyed before the application object. An exception from the constructor, such as for a
    // taken port, skips the summary and "ready" and gives exit status 1.
    try {
        melvora::demo::DemoServer server(options);
        std::cout << "  API         https://api.melvora.test -> 127.0.0.1:" << options.apiPort
                  << "\n  audio files https://music.melvora.test, https://ads.melvora.test -> "
                     "127.0.0.1:"
                  << options.filesPort << "\n  admin       http://127.0.0.1:" << options.adminPort
                  << "/\n  demo root   " << server.rootCertificatePath().toStdString()
                  << "\n  generated   " << server.generatedAudioFiles() << " audio files"
                  << "\n\n  Demo PIN: " << options.pin << "\n\nready" << std::endl;
        return QCoreApplication::exec();
    } catch (const std::exception& error) {
        std::cerr << "melvora-demo-server: " << error.what() << std::endl;
        return 1;
    }
}
