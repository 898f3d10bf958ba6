# Two entry points: `make run` and `make test`. Both install missing Debian
# packages first, so a fresh machine needs nothing else.
PRESET ?= dev
BUILD_DIR = build/$(PRESET)
APP = $(BUILD_DIR)/Mirvan.app/Contents/MacOS/Mirvan
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench screenshots clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

# CLOUD=1 adds a fake cloud account on loopback (demo sign-in; see the README).
run: build
	@if [ "$$(uname)" = Linux ] && [ -z "$$DISPLAY$$WAYLAND_DISPLAY$$QT_QPA_PLATFORM" ]; then \
	  echo "make run: there is no display here. Use a virtual one: xvfb-run -a make run" >&2; \
	  echo "          (or QT_QPA_PLATFORM=offscreen make run)" >&2; \
	  exit 1; \
	fi
ifeq ($(CLOUD),1)
	@scripts/run-with-fake-cloud $(BUILD_DIR) $(APP) $(ARGS)
else
	$(APP) $(ARGS)
endif

test: build
	ctest --preset $(PRESET) -j $(JOBS)

bench: PRESET = release
bench: build
	@scripts/run-benchmarks $(BUILD_DIR)

screenshots: build
	@scripts/screenshots $(BUILD_DIR)

clean:
	rm -rf build
