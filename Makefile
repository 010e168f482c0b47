# Thin front over CMake. Every target first makes sure the build tools are present.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local

.PHONY: all run test bench clean bootstrap configure sanitize fuzz install package screenshots

all: configure
	cmake --build $(BUILD) -j $(JOBS)

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD)

run: all
	$(BUILD)/varngen

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: configure
	@scripts/bootstrap bench
	cmake -S . -B $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target bench

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer (clang 14), in build-asan.
sanitize:
	@scripts/bootstrap clang
	JOBS=$(JOBS) scripts/sanitize

# A few seconds of each libFuzzer target from its seed corpus (clang 14), in build-fuzz.
fuzz:
	@scripts/bootstrap clang
	JOBS=$(JOBS) scripts/fuzz-smoke

# Every screen rendered to PNG, to look at them as a person would.
screenshots:
	@command -v ansilove >/dev/null || { echo "make screenshots needs ansilove (Debian: apt-get install ansilove)"; exit 1; }
	@mkdir -p docs/screens
	@for f in resources/screens/*.bin; do \
	  ansilove -c 80 "$$f" -o "docs/screens/$$(basename "$$f" .bin).png" >/dev/null || exit 1; \
	done
	@echo "docs/screens/*.png"

clean:
	rm -rf $(BUILD)

# `make install PREFIX=/usr DESTDIR=/tmp/stage` installs under /tmp/stage/usr.
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package and the source tarball, both left in $(BUILD).
package: all
	cd $(BUILD) && cpack -G DEB && cpack --config CPackSourceConfig.cmake
