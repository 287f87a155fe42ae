BUILD ?= build
PACKAGE_BUILD ?= build-package
WINDOWS_BUILD ?= build-windows
JOBS ?= 2

.PHONY: all setup configure build run test bench package windows clean

all: build

setup:
	@scripts/setup

configure:
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: setup build
	@scripts/run-dev $(BUILD)

test: setup build windows
	@scripts/test-session ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@scripts/test-session ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS)

bench: setup build
	@scripts/run-bench $(BUILD)

# The Debian package: a release build without tests in its own directory,
# packed by CPack and checked (lintian, unpacked start). The distribution
# updates it: no self-updates, so it needs no update keys.
package: setup
	@test -f $(PACKAGE_BUILD)/build.ninja || cmake -S . -B $(PACKAGE_BUILD) -G Ninja \
	  -DSNAPLARK_RELEASE=ON -DSNAPLARK_SYSTEM_PACKAGE=ON -DSNAPLARK_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr
	@cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	@cd $(PACKAGE_BUILD) && cpack -G DEB
	@scripts/check-package $(PACKAGE_BUILD)/snaplark-desktop_*.deb

# The Windows program cross-built with MinGW-w64 (libraries from Debian's
# source packages, cached outside the clone), its folder, zip and installer
# in $(WINDOWS_BUILD)/dist, and its tests for wine.
windows: setup
	@BUILD=$(BUILD) WINDOWS_BUILD=$(WINDOWS_BUILD) JOBS=$(JOBS) scripts/build-windows

clean:
	rm -rf $(BUILD) $(PACKAGE_BUILD) $(WINDOWS_BUILD)
