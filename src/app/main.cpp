/*
 * Builds the application from the command line and returns its run's result.
 */
#include "Application.h"

int main(int argc, char** argv)
{
    app::endStartWhenThreadsFail(argc > 0 ? argv[0] : "interlayer");
    app::TApplication application(argc, argv);
    return app::run(application);
}
