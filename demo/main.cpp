// The demo program: the application object and the framework's entry.
#include "demo/OrvellaApp.h"

COrvellaApp theApp;

int main(int argc, char** argv) {
    return AfxWinMain(argc, argv);
}
