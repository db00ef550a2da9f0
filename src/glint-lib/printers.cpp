/*
 * Prints a bar's name, serial, saved brightness and current colour, and the version banners of the
 * tools. Each string returned by a getter is heap memory that the caller frees, which showInfo
 * does after printing it.
 */
#include <glint/glint-lib.h>

#include <cstdio>
#include <cstdlib>

extern "C" {

void showInfo(hid_device* handle)
{
    char* name = getName(handle);
    std::printf("Name: %s\r\n", name);
    std::free(name);

    char* serial = getSerial(handle);
    std::printf("Serial: %s\r\n", serial);
    std::free(serial);

    std::printf("Saved Brightness: %d%%\r\n", getBrightness(handle));

    char* color = getColor(handle);
    // makeHumanColor gets the raw hex text and returns its own allocation, so `shown` and `color`
    // are freed separately.
    char* shown = makeHumanColor(color);
    std::printf("Showing: %s\r\n", shown);
    std::free(shown);
    std::free(color);
}

void glint_lib_version(void)
{
    format_print(0, "glint-lib: the GlintStick LED bar device library");
    format_print(0, "Codename: \"Documentation is a must\"");
    format_print(1, "glint-lib v0.2.3");
}

void glint_version(void)
{
    format_print(1, "glint v0.2.3");
}

void glint_server_version(void)
{
    format_print(1, "glint-server v0.1.1");
}

void glint_client_version(void)
{
    format_print(1, "glint-client v0.1.1");
}

}  // extern "C"
