#pragma once

#include "vkGLMatrix.h"
#include "vkhost_export.h"

class vkGenericGLDisplay;
struct vkGLDrawContext;

// The display state every scene object carries: whether it is drawn at all,
// whether a cloud is coloured by its colours or its displayed scalar field,
// the view that shows it, and a GL transformation (a move shown before it is
// applied to the coordinates), the highlight of a selected object and a
// lock on the visibility. Work that changes the state for a while puts it
// back. A copy takes the whole display state, the selection and the lock
// included.
class VKHOST_EXPORT vkDrawableObject {
 public:
  virtual ~vkDrawableObject() = default;

  // Draws the object in one pass of a view (the context's flags say which);
  // nothing here. Kinds that draw override it.
  virtual void draw(vkGLDrawContext& /*context*/) {}

  bool isVisible() const { return m_visible; }
  // Ignored while the visibility is locked.
  void setVisible(bool state) {
    if (!m_lockedVisibility)
      m_visible = state;
  }
  bool isVisibilityLocked() const { return m_lockedVisibility; }
  void lockVisibility(bool state) { m_lockedVisibility = state; }
  // Whether the object is drawn highlighted as selected.
  bool isSelected() const { return m_selected; }
  void setSelected(bool state) { m_selected = state; }
  bool sfShown() const { return m_sfShown; }
  void showSF(bool state) { m_sfShown = state; }
  bool colorsShown() const { return m_colorsShown; }
  void showColors(bool state) { m_colorsShown = state; }
  // Whether the normals (of a kind that has them) are used for shading.
  bool normalsShown() const { return m_normalsShown; }
  void showNormals(bool state) { m_normalsShown = state; }

  // Asks the view that shows the object to draw it again; the request stays
  // pending until a view has drawn it (markDisplayRefreshed).
  virtual void prepareDisplayForRefresh() { m_refreshPending = true; }
  bool isDisplayRefreshPending() const { return m_refreshPending; }
  void markDisplayRefreshed() { m_refreshPending = false; }

  // Not owned; null when no view shows the object.
  virtual void setDisplay(vkGenericGLDisplay* display) { m_display = display; }
  vkGenericGLDisplay* getDisplay() const { return m_display; }

  // Sets the transformation and marks it as one to apply.
  virtual void setGLTransformation(const vkGLMatrix& trans) {
    m_glTrans = trans;
    m_glTransEnabled = true;
  }
  const vkGLMatrix& getGLTransformation() const { return m_glTrans; }
  bool isGLTransEnabled() const { return m_glTransEnabled; }
  // Back to the identity, nothing to apply.
  virtual void resetGLTransformation() {
    m_glTrans.toIdentity();
    m_glTransEnabled = false;
  }

 private:
  bool m_visible = true;
  bool m_lockedVisibility = false;
  bool m_selected = false;
  bool m_sfShown = false;
  bool m_colorsShown = false;
  bool m_normalsShown = false;
  bool m_refreshPending = false;
  vkGenericGLDisplay* m_display = nullptr;
  vkGLMatrix m_glTrans;
  bool m_glTransEnabled = false;
};
