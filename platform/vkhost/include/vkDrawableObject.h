#pragma once

// The display state every scene object carries: whether it is drawn at all
// and whether a cloud is coloured by its displayed scalar field. Nothing is
// drawn here; work that changes the state for a while puts it back.
class vkDrawableObject {
 public:
  virtual ~vkDrawableObject() = default;

  bool isVisible() const { return m_visible; }
  void setVisible(bool state) { m_visible = state; }
  bool sfShown() const { return m_sfShown; }
  void showSF(bool state) { m_sfShown = state; }

 private:
  bool m_visible = true;
  bool m_sfShown = false;
};
