# Thin front over CMake, which generates for Ninja: a build with nothing to do takes a few
# milliseconds. Every target first makes sure the build tools are present.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
GENERATOR ?= Ninja

.PHONY: all run check test bench clean bootstrap configure sanitize fuzz install package screenshots
.PHONY: static arm64 package-arm64 packages
.PHONY: web web-serve

all: configure
	cmake --build $(BUILD) -j $(JOBS)

# What scripts/bootstrap found installed, a stamp per group (base: what the build and the tests
# need). It is looked at again only when the script changes or dpkg installs or removes a package,
# which rewrites dpkg's status file, so a build with nothing to do runs no package check. A check
# that fails leaves no stamp and runs again the next time. One group at a time under make -j:
# apt-get takes dpkg's lock.
STAMPS = $(BUILD)/bootstrap
$(STAMPS)/%: scripts/bootstrap $(wildcard /var/lib/dpkg/status)
	@mkdir -p $(@D)
	@flock $(@D)/.lock scripts/bootstrap $(filter-out base,$*)
	@touch $@

bootstrap:
	@scripts/bootstrap

# A folder configured earlier keeps its generator; `make clean` starts afresh with Ninja.
configure: $(BUILD)/CMakeCache.txt
$(BUILD)/CMakeCache.txt: | $(STAMPS)/base
	cmake -S . -B $(BUILD) -G "$(GENERATOR)"

# The program alone, not the tests: a fresh clone shows the title after compiling only it.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target varngen_program
	$(BUILD)/varngen

# The quick loop: the unit and end-to-end tests and the program they run (the CMake target
# check_tests), not the page, the builds that ship, the ssh tests or the real terminals. The
# end-to-end tests spend their time waiting on the program's fades and pauses, not on a core, so
# they run six to a core: the longest test's 20 s is then the whole run's.
CHECK_JOBS ?= $(shell echo $$((6 * $(JOBS))))
check: configure
	cmake --build $(BUILD) -j $(JOBS) --target check_tests
	cd $(BUILD) && ctest --output-on-failure -j $(CHECK_JOBS) -L 'unit|e2e'

# The page is built first: its browser tests run with the rest. So are the terminal emulators
# that tests/real_terminals runs under Xvfb, and the builds that ship (static, arm64, both packages),
# side by side: the end-to-end tests run each of them too. Each of those is built again only when
# what it is made of changed.
test: all web $(STAMPS)/real $(STAMPS)/package $(STAMPS)/cross
	@$(MAKE) --no-print-directory -j 4 static arm64 packages
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# One x86-64 file that needs nothing installed, glibc and the C++ runtime linked in:
# $(BUILD)-static/varngen.
static: $(BUILD)-static/CMakeCache.txt
	cmake --build $(BUILD)-static -j $(JOBS) --target varngen_program
$(BUILD)-static/CMakeCache.txt: | $(STAMPS)/base
	cmake -S . -B $(BUILD)-static -G "$(GENERATOR)" -DVARN_STATIC=ON -DBUILD_TESTING=OFF

# The program for arm64, cross-compiled, packed by the packer of $(BUILD): $(BUILD)-arm64/varngen.
arm64: configure $(BUILD)-arm64/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target packer
	cmake --build $(BUILD)-arm64 -j $(JOBS) --target varngen_program
$(BUILD)-arm64/CMakeCache.txt: | $(STAMPS)/cross
	cmake -S . -B $(BUILD)-arm64 -G "$(GENERATOR)" --toolchain cmake/aarch64-linux-gnu.cmake \
	  -DBUILD_TESTING=OFF -DVARN_PACKER=$(abspath $(BUILD))/packer

# The page: the program compiled to WebAssembly, drawing its own picture, all static files, in
# build-web/ (emscripten's own build in build-web/cmake); the native packer packs the screens.
web: configure $(STAMPS)/web
	cmake --build $(BUILD) -j $(JOBS) --target packer
	@$(MAKE) --no-print-directory web/node_modules/.package-lock.json
	@test -f build-web/cmake/CMakeCache.txt || emcmake cmake -S web -B build-web/cmake \
	  -DVARN_PACKER=$(abspath $(BUILD))/packer -DVARN_PAGE_DIR=$(CURDIR)/build-web >/dev/null
	cmake --build build-web/cmake -j $(JOBS)
	@echo "build-web/index.html"

# The browser tests' driver and headless terminal, at the versions in web/package-lock.json.
web/node_modules/.package-lock.json: web/package-lock.json
	cd web && npm ci --no-audit --no-fund

web-serve: web
	@echo "Serving build-web/ on http://127.0.0.1:8080/ (Ctrl-C stops)"
	cd build-web && python3 -m http.server 8080 --bind 127.0.0.1

bench: configure $(STAMPS)/bench
	cmake -S . -B $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target bench

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer (clang 14), in build-asan.
sanitize: $(STAMPS)/clang
	JOBS=$(JOBS) scripts/sanitize

# A few seconds of each libFuzzer target from its seed corpus (clang 14), in build-fuzz.
fuzz: $(STAMPS)/clang
	JOBS=$(JOBS) scripts/fuzz-smoke

# Every libFuzzer target at once for FUZZ_LONG_SECONDS each (15 minutes by default), building on
# the inputs earlier long runs kept in build-fuzz/corpus; the closing note gives inputs per second.
FUZZ_LONG_SECONDS ?= 900
.PHONY: fuzz-long
fuzz-long: $(STAMPS)/clang
	JOBS=$(JOBS) FUZZ_SECONDS=$(FUZZ_LONG_SECONDS) FUZZ_PARALLEL=1 \
	  FUZZ_CORPUS=$(CURDIR)/build-fuzz/corpus scripts/fuzz-smoke

# Every screen rendered to PNG, to look at them as a person would.
screenshots:
	@command -v ansilove >/dev/null || { echo "make screenshots needs ansilove (Debian: apt-get install ansilove)"; exit 1; }
	@mkdir -p docs/screens
	@for f in resources/screens/*.bin; do \
	  ansilove -c 80 "$$f" -o "docs/screens/$$(basename "$$f" .bin).png" >/dev/null || exit 1; \
	done
	@echo "docs/screens/*.png"

clean:
	rm -rf $(BUILD) $(BUILD)-static $(BUILD)-arm64 build-web

# `make install PREFIX=/usr DESTDIR=/tmp/stage` installs under /tmp/stage/usr.
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian packages, built by dpkg-buildpackage (debian/) from a copy of the tree and left in
# $(BUILD)/deb: varngen and varngen-dbgsym for this machine (package), for arm64 (package-arm64),
# or both (packages). Built again only when a file they are made of changed: `scripts/build-deb
# --inputs` lists those (the program's build and what the packages install, not the tests), and
# the copy holds nothing else. The list is asked for only when a package is wanted.
VERSION := $(shell sed -n '1s/^varngen (\([^ ]*\)) .*/\1/p' debian/changelog)
NATIVE_ARCH := $(shell dpkg --print-architecture 2>/dev/null || echo amd64)
PACKAGE_INPUTS = $(wildcard $(shell scripts/build-deb --inputs))
package: $(BUILD)/deb/varngen_$(VERSION)_$(NATIVE_ARCH).deb
package-arm64: $(BUILD)/deb/varngen_$(VERSION)_arm64.deb
packages: package package-arm64

.SECONDEXPANSION:
$(BUILD)/deb/varngen_$(VERSION)_%.deb: scripts/build-deb $$(PACKAGE_INPUTS) \
  | $(STAMPS)/package $$(if $$(filter $(NATIVE_ARCH),$$*),,$(STAMPS)/cross)
	JOBS=$(JOBS) scripts/build-deb $(BUILD)/deb $*
