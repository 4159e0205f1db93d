/*
 * Tests the message box shown by RunMessageBox, whose call blocks until the box ends. Each test
 * first builds a ScriptedSteps, whose steps run from timer ticks inside the box's modal loop. The
 * steps find the mapped box, record what it shows and press keys or close it. After RunMessageBox
 * returns, the test checks what the steps recorded. Children and ShowsAnImage walk the widget tree
 * to check that the box shows no icon.
 */
#include "platform/gtk/gtk_message_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gui/gtk_session.h"

namespace vantrose {
namespace {

std::vector<GtkWidget*> Children(GtkWidget* container) {
  std::vector<GtkWidget*> widgets;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* item = list; item != nullptr; item = item->next) widgets.push_back(GTK_WIDGET(item->data));
  g_list_free(list);
  return widgets;
}

// A hidden widget counts as showing no image even if it holds one, because its children are never
// walked.
bool ShowsAnImage(GtkWidget* widget) {
  if (!gtk_widget_get_visible(widget)) return false;
  if (GTK_IS_IMAGE(widget)) return true;
  if (!GTK_IS_CONTAINER(widget)) return false;
  for (GtkWidget* child : Children(widget)) {
    if (ShowsAnImage(child)) return true;
  }
  return false;
}

// The explanation, when there is one, is the box's secondary text, under
// the text; without one the box shows the text alone.
TEST(MessageBoxTest, ShowsTheTextAndExplanationWithOneDefaultOkButton) {
  SKIP_WITHOUT_DISPLAY();
  struct Case {
    const char* text;
    const char* explanation;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"Error: File Not Found", "", {"Error: File Not Found"}},
      {"Error: Access Denied", "This is a folder <a & b>, not a file.",
       {"Error: Access Denied", "This is a folder <a & b>, not a file."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> shown;
    std::string button;
    bool ok_is_default = false;
    size_t buttons = 0;
    ScriptedSteps steps({[&] {
      GtkDialog* box = MappedMessageBox();
      if (box == nullptr) return false;
      shown = MessageBoxTexts(box);
      EXPECT_FALSE(ShowsAnImage(gtk_dialog_get_content_area(box))) << "the box has no icon";
      GtkWidget* ok = gtk_dialog_get_widget_for_response(box, GTK_RESPONSE_OK);
      if (ok != nullptr) {
        button = gtk_button_get_label(GTK_BUTTON(ok));
        ok_is_default = gtk_widget_has_default(ok);
        // Counts every child of the box that holds OK, so any second button makes this 2.
        buttons = Children(gtk_widget_get_parent(ok)).size();
      }
      // Return answers the box, which lets RunMessageBox return after this single step.
      PressKey(GTK_WINDOW(box), GDK_KEY_Return);
      return true;
    }});
    RunMessageBox(c.text, c.explanation);
    EXPECT_TRUE(steps.finished());
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(button, "OK");
    EXPECT_TRUE(ok_is_default);
    EXPECT_EQ(buttons, 1u);
    EXPECT_EQ(FindWindow(GTK_TYPE_DIALOG, ""), nullptr);
  }
}

// Escape and the frame's close command must not end the box; Enter does.
TEST(MessageBoxTest, OnlyOkEndsTheBox) {
  SKIP_WITHOUT_DISPLAY();
  int still_open = 0;
  // Answers true at once so the script moves on after one tick; still_open ends at 2 only if the
  // box survived both Escape and the close command.
  auto check_still_open = [&] {
    EXPECT_NE(MappedMessageBox(), nullptr) << "the box closed without OK";
    ++still_open;
    return true;
  };
  ScriptedSteps steps({
      [] {
        GtkDialog* box = MappedMessageBox();
        if (box != nullptr) PressKey(GTK_WINDOW(box), GDK_KEY_Escape);
        // Answers false until the box is mapped, so later steps wait for it to appear.
        return box != nullptr;
      },
      check_still_open,
      [] {
        gtk_window_close(GTK_WINDOW(MappedMessageBox()));  // the frame's close button
        return true;
      },
      check_still_open,
      [] {
        // The keypad's Enter key must end the box as Return does.
        PressKey(GTK_WINDOW(MappedMessageBox()), GDK_KEY_KP_Enter);
        return true;
      },
  });
  RunMessageBox("Error: Unknown Error Posted : 112");
  EXPECT_TRUE(steps.finished());
  EXPECT_EQ(still_open, 2);
}

}  // namespace
}  // namespace vantrose
