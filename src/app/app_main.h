#pragma once

namespace snaplark::app {

// The executable's entry: file-manager command or tray application.
int main(int argc, char **argv);

}  // namespace snaplark::app
