// The stand-in backend as a program for local runs: listens on 127.0.0.1 and prints its origin.
#include "dev_backend.h"
#include "dev_relays.h"
#include "http_server.h"
#include "session_relay.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loopback stand-in backend for local runs and tests."));
    parser.addHelpOption();
    QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0 picks one)."),
                               QStringLiteral("port"), QStringLiteral("0"));
    QCommandLineOption codeOpt(QStringLiteral("issue-code"),
                               QStringLiteral("Issue one pairing code for this child name at start."),
                               QStringLiteral("child"));
    parser.addOption(portOpt);
    parser.addOption(codeOpt);
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOpt).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "dev_backend: bad --port\n");
        return 2;
    }
    wdn::dev::HttpServer server;
    wdn::dev::DevBackend backend(server);
    wdn::dev::SessionRelay relay(server);
    wdn::dev::DevRelays relays(server, backend);
    relays.setSessionRelay(&relay);
    if (!server.listen(static_cast<quint16>(port))) {
        std::fprintf(stderr, "dev_backend: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    std::printf("origin %s\n", server.origin().toUtf8().constData());
    if (parser.isSet(codeOpt))
        std::printf("code %s\n", backend.issuePairingCode(parser.value(codeOpt)).toUtf8().constData());
    std::fflush(stdout);
    return app.exec();
}
