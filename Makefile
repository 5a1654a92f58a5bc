# Whiskly: `make run` to start the app, `make test` to check everything.
# Each target installs what is missing first, so a fresh Debian 12 machine
# needs nothing else.

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps web build server-config release-key serve run publish-bundle install uninstall package test test-unit test-web test-gui bench fuzz clean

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
	cmake -S server -B $(BUILD_DIR)/server $(CMAKE_FLAGS) \
	  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=$(abspath $(BUILD_DIR))/bin
	cmake --build $(BUILD_DIR)/server -j$(JOBS)

# The local service's settings (signing secret and label, and the key that signs web-bundle
# updates), generated once into a git-ignored folder and never committed; `make serve` runs it
# on loopback.
SERVER_CONFIG ?= local/server.json
SERVER_LISTEN ?= 127.0.0.1:47700

server-config: build
	@test -f $(SERVER_CONFIG) || $(BUILD_DIR)/bin/whiskly-server init-config $(SERVER_CONFIG)

serve: server-config
	$(BUILD_DIR)/bin/whiskly-server serve --listen $(SERVER_LISTEN) --data local/server-data \
	  --config $(SERVER_CONFIG)

# The desktop app signed in to a local service: both editions are built again against the
# service's settings, and the shell that embeds them goes to $(BUILD_DIR)/local.
# The minisign key pair that signs native-update releases (scripts/package-release), made once
# into the git-ignored local/keys/; `make run` builds a shell that trusts its public half and asks
# the local service's release host for new builds.
RELEASE_KEY ?= local/keys/release.key

release-key: deps
	@test -f $(RELEASE_KEY) || { mkdir -p $(dir $(RELEASE_KEY)) && chmod 700 $(dir $(RELEASE_KEY)) && \
	  minisign -G -W -p $(RELEASE_KEY:.key=.pub) -s $(RELEASE_KEY) >/dev/null && \
	  echo "release key: $(RELEASE_KEY) and $(RELEASE_KEY:.key=.pub)"; }

run: server-config release-key
	scripts/build-local $(BUILD_DIR) $(SERVER_CONFIG) $(SERVER_LISTEN)
	scripts/run-whiskly $(BUILD_DIR) $(SERVER_CONFIG) $(SERVER_LISTEN)

# The web app as it is now, built for the local service and published there as a web-bundle
# update: a shell of `make run` takes it at its next page start.
WHISKLY_VERSION := $(shell sed -n 's/^project(whiskly VERSION \([^ )]*\).*/\1/p' shell/CMakeLists.txt)

publish-bundle: server-config
	scripts/build-local $(BUILD_DIR) $(SERVER_CONFIG) $(SERVER_LISTEN) web
	$(BUILD_DIR)/bin/whiskly-server publish-bundle local/dist-web --runtime-version $(WHISKLY_VERSION) \
	  --data local/server-data

# Installs the shell like any desktop application: the executable, its menu entry, metadata and
# icons under PREFIX (your ~/.local by default; `sudo make install PREFIX=/usr/local` for
# everyone), then refreshes the desktop's caches. A built tree is installed as it is, so that
# `make build && sudo make install PREFIX=/usr/local` builds nothing as root; only the shell is
# recompiled when its sources changed.
PREFIX ?= $(HOME)/.local

install:
	@test -x $(BUILD_DIR)/bin/whiskly || $(MAKE) build
	cmake --build $(BUILD_DIR) -j$(JOBS) --target whiskly whiskly_docs
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# Removes what `make install` put under PREFIX; the user's data stays.
uninstall:
	cmake -DBUILD_DIR=$(BUILD_DIR) -DPREFIX=$(PREFIX) -P shell/cmake/uninstall.cmake

# The Debian package whiskly_<version>_amd64.deb in $(BUILD_DIR)/package/.
package: build
	cmake --build $(BUILD_DIR) -j$(JOBS) --target whiskly whiskly_docs
	cd $(BUILD_DIR) && cpack --config CPackConfig.cmake

test: build
	scripts/run-tests $(BUILD_DIR)

bench: build
	bench/run $(BUILD_DIR)

# The libFuzzer targets of the service and the shell, built with clang 16 or later into
# build-fuzz/ and run FUZZ_SECONDS each; then the update store's crash test with
# FUZZ_KILLS kills (a few dozen in `test`). Not part of `test`.
FUZZ_SECONDS ?= 60
FUZZ_KILLS ?= 1000
fuzz: build
	scripts/fuzz $(FUZZ_SECONDS)
	$(BUILD_DIR)/tests/whiskly_ota_crash_tests --kills=$(FUZZ_KILLS)

clean:
	rm -rf $(BUILD_DIR) dist-web dist-browser dist-shell-probe local/dist-web local/dist-browser
