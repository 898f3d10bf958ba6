# Two entry points: `make run` and `make test`. Both install missing Debian
# packages first, so a fresh machine needs nothing else.
#
# `make run` uses the plain debug build (dev). `make test` builds the tests once,
# with clang, AddressSanitizer, LeakSanitizer and UBSan (asan), and runs them there:
# a sanitizer report ends the program and fails its test.
PRESET ?= dev
TEST_PRESET ?= asan
BUILD_DIR = build/$(PRESET)
APP = $(BUILD_DIR)/Mirvan.app/Contents/MacOS/Mirvan
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench screenshots clean

all: build

deps:
	@scripts/install-deps

# A build folder made for another compiler (the asan preset moved from GCC to clang)
# makes CMake drop its cache and configure once without the preset's other settings:
# no sanitizers, no batches. Such a folder is configured afresh instead.
CONFIGURE = out=$$(cmake --preset $(1) 2>&1) || { echo "$$out" >&2; exit 1; }; \
  case "$$out" in *"cache to be deleted"*) cmake --preset $(1) --fresh >/dev/null ;; esac

configure: deps
	@$(call CONFIGURE,$(PRESET))

# Every warning in our own code fails the build; say so under the compiler's
# output, since "all warnings being treated as errors" alone reads like a tooling fault.
BUILD_FAILED = echo "The build failed. Warnings in Mirvan's own code are errors (-Wall -Wextra -Werror):" \
  "mend the line the compiler names (see README, Development notes)." >&2

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS) || { $(BUILD_FAILED); exit 1; }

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

# Builds its own preset rather than depending on `build`, which may already
# have been made for another preset in the same run of make.
test: deps
	@$(call CONFIGURE,$(TEST_PRESET))
	@cmake --build --preset $(TEST_PRESET) -j $(JOBS) || { $(BUILD_FAILED); exit 1; }
	ctest --preset $(TEST_PRESET) -j $(JOBS)

bench: PRESET = release
bench: build
	@scripts/run-benchmarks $(BUILD_DIR)

screenshots: build
	@scripts/screenshots $(BUILD_DIR)

clean:
	rm -rf build
