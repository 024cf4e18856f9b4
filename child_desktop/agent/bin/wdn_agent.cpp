// wdn_agent: the root service of the child's computer.
#include "service.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return wdn::agent::runCommandLine(app);
}
