# Whiskly: `make run` to start the app, `make test` to check everything.
# Each target installs what is missing first, so a fresh Debian 12 machine
# needs nothing else.

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps web build run test test-unit test-web test-gui bench clean

all: build

deps:
	scripts/install-deps

# The web app: the desktop edition into dist-web/, the browser edition into dist-browser/;
# then the desktop bridge's probe page for the GUI tests into dist-shell-probe/.
web: deps
	cd web && npm run build && npm run build:shell-probe

build: web
	cmake -S shell -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j$(JOBS)

run: build
	scripts/run-whiskly $(BUILD_DIR)/bin/whiskly

test: build
	scripts/run-tests $(BUILD_DIR)

bench: build
	bench/run $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) dist-web dist-browser dist-shell-probe
