#include "Application.h"

int main(int argc, char** argv)
{
    app::TApplication application(argc, argv);
    return app::run(application);
}
