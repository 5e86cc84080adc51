// fake-tray-manager: the part of a desktop panel that a tray icon talks to (the freedesktop.org
// system tray protocol): it takes the _NET_SYSTEM_TRAY_S<screen> selection, announces itself
// with a MANAGER message on the root window, and prints "dock <window>" for every icon that
// asks to be docked. It docks nothing, unless started as "fake-tray-manager --embed SIZE [RRGGBB]":
// then it shows a small panel (dark, or of the colour given) in the top left corner of the screen
// and embeds each icon there at SIZE x SIZE pixels, as a real panel of that height does, so that
// the icon can be seen and clicked.
#include "XcbAtom.h"

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr std::uint32_t kRequestDock = 0;

using marvex::test::internAtom;

xcb_window_t selectionOwner(xcb_connection_t *c, xcb_atom_t selection)
{
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr),
        &std::free);
    return reply ? reply->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

int fail(const char *what)
{
    std::fprintf(stderr, "fake-tray-manager: %s\n", what);
    return 1;
}

// The XEMBED handshake: the icon learns that it now lives in the panel.
void notifyEmbedded(xcb_connection_t *c, xcb_window_t icon, xcb_window_t panel)
{
    xcb_client_message_event_t notify{};
    notify.response_type = XCB_CLIENT_MESSAGE;
    notify.format = 32;
    notify.window = icon;
    notify.type = internAtom(c, "_XEMBED");
    notify.data.data32[0] = XCB_CURRENT_TIME;
    notify.data.data32[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
    notify.data.data32[3] = panel;
    xcb_send_event(c, 0, icon, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&notify));
}

struct Panel {
    xcb_window_t window = XCB_WINDOW_NONE;
    int size = 0;
    std::uint32_t colour = 0x404a5a;
    int icons = 0;
};

void embed(xcb_connection_t *c, xcb_screen_t *screen, Panel &panel, xcb_window_t icon)
{
    constexpr int kMargin = 4;
    if (panel.window == XCB_WINDOW_NONE) {
        panel.window = xcb_generate_id(c);
        const std::uint32_t values[] = {panel.colour, 1};  // not managed by the WM
        xcb_create_window(c, XCB_COPY_FROM_PARENT, panel.window, screen->root, 0, 0,
                          static_cast<std::uint16_t>(4 * (panel.size + kMargin)),
                          static_cast<std::uint16_t>(panel.size + 2 * kMargin), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, panel.window);
    }
    const int x = kMargin + panel.icons++ * (panel.size + kMargin);
    xcb_reparent_window(c, icon, panel.window, static_cast<std::int16_t>(x), kMargin);
    const std::uint32_t geometry[] = {static_cast<std::uint32_t>(panel.size),
                                      static_cast<std::uint32_t>(panel.size)};
    xcb_configure_window(c, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, geometry);
    xcb_map_window(c, icon);
    notifyEmbedded(c, icon, panel.window);
    xcb_flush(c);
}

}  // namespace

int main(int argc, char **argv)
{
    Panel panel;
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--embed") == 0) {
        panel.size = std::atoi(argv[2]);
        if (argc == 4) {
            panel.colour = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 16));
        }
    }
    if (argc != 1 && (panel.size < 8 || panel.size > 128)) {
        return fail("usage: fake-tray-manager [--embed SIZE [RRGGBB]]");
    }

    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        return fail("cannot open the display");
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i) {
        xcb_screen_next(&it);
    }
    xcb_screen_t *screen = it.data;

    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const xcb_atom_t selection = internAtom(c, "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
    const xcb_atom_t manager = internAtom(c, "MANAGER");
    const xcb_atom_t opcode = internAtom(c, "_NET_SYSTEM_TRAY_OPCODE");
    xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
    if (selectionOwner(c, selection) != window) {
        return fail("another tray manager owns the selection");
    }

    xcb_client_message_event_t announce{};
    announce.response_type = XCB_CLIENT_MESSAGE;
    announce.format = 32;
    announce.window = screen->root;
    announce.type = manager;
    announce.data.data32[0] = XCB_CURRENT_TIME;
    announce.data.data32[1] = selection;
    announce.data.data32[2] = window;
    xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&announce));
    xcb_flush(c);
    std::printf("manager %u\n", window);
    std::fflush(stdout);

    while (xcb_generic_event_t *event = xcb_wait_for_event(c)) {
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
            if (message->type == opcode && message->data.data32[1] == kRequestDock) {
                std::printf("dock %u\n", message->data.data32[2]);
                std::fflush(stdout);
                if (panel.size > 0) {
                    embed(c, screen, panel, message->data.data32[2]);
                }
            }
        }
        std::free(event);
    }
    return 0;
}
