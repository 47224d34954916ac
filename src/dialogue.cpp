// The conversation view: one conversation at a time on the GUI widget "dialogue". The reader
// of dialogue files is dialoguereader.cpp.

#include "dialogue_local.h"

#include <audio/audio.h>
#include <base/game.h>
#include <base/input.h>
#include <base/print.h>
#include <game/action.h>
#include <game/dialogue.h>
#include <game/object.h>
#include <gui/label.h>
#include <gui/widget.h>
#include <script/context.h>
#include <script/function.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using dialogue::Ids;
using dialogue::ids;
using dialogue::partnerSpeaker;
using dialogue::playerSpeaker;

// The widget's children from this one on are the answer rows, a Label each; this first one is
// also the model cloned for more rows.
constexpr unsigned firstAnswerRow = 2;

// The panel's Label "speaker", when it has one, names the other party: its definition's
// "name", else its node name without a file extension ("sword.xml" shows as "sword").
void showSpeaker(gui::Widget* panel, const Object* npc) {
    auto* label = panel ? panel->getWidget<gui::Label>("speaker") : nullptr;
    if (!label) return;
    std::string name;
    const char* defined = npc ? npc->getData().find("data.name").getString() : nullptr;
    if (defined && *defined) {
        name = defined;
    } else if (npc) {
        name = npc->getName();
        name = name.substr(0, name.find('.'));
    }
    label->setCaption(name.c_str());
}

} // namespace

DialogueView::DialogueView(gui::Widget* widget, base::Input* input) : m_widget(widget), m_input(input) {
    if (!m_widget) {
        base::print("Error: No \"dialogue\" widget in the GUI: conversations are off\n");
        return;
    }
    m_widget->setVisible(false);
    m_text = m_widget->getWidget<gui::Label>("text");
    if (!m_text) {
        base::print("Error: The \"dialogue\" widget has no Label \"text\": conversations are off\n");
        return;
    }
    if (!m_widget->getWidget<gui::Label>(firstAnswerRow)) {
        base::print(
            "Error: The \"dialogue\" widget has no Label as its child 2 (the answer row): conversations "
            "are off\n");
        return;
    }
    m_enabled = true;
    if (const gui::Widget* parent = m_widget->getParent()) {
        const Rect r = m_widget->getRect();
        m_homeSize = Point(r.width, r.height);
        m_homeGap = parent->getSize().y - (r.y + r.height);
        m_homeTextHeight = m_text->getSize().y;
    }
}

DialogueView::~DialogueView() {
    // The partners took their dialogues with them when they went; shared lines that lead
    // back to each other only hold one another now.
    m_current = script::Value();
    m_passed.clear();
    script::Value::collectCycles();
}

namespace {

// The panel's distance to the screen's edges and to the kept area when it is moved.
constexpr int PANEL_EDGE = 8;
constexpr int PANEL_GAP = 8;
// A panel beside the kept area is at least this wide, or it goes below it after all.
constexpr int PANEL_MIN_SIDE_WIDTH = 360;

bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

} // namespace

void DialogueView::setKeepClear(const Rect& area, const Rect& partner) {
    m_keepClear = area;
    m_partner = partner;
    if (m_enabled && m_widget->isVisible()) place(m_keepClear);
}

void DialogueView::place(const Rect& keep) {
    const gui::Widget* parent = m_widget->getParent();
    if (!parent || m_homeSize.x <= 0 || m_homeSize.y <= 0) return;
    const Point screen = parent->getSize();
    Rect r((screen.x - m_homeSize.x) / 2, screen.y - m_homeGap - m_homeSize.y, m_homeSize.x, m_homeSize.y);
    if (keep.width > 0 && keep.height > 0 && overlaps(r, keep)) {
        // The line area may lose half of its height.
        const int shortest = m_homeSize.y - m_homeTextHeight / 2;
        const int below = screen.y - PANEL_EDGE - (keep.y + keep.height + PANEL_GAP);
        const int left = keep.x - PANEL_GAP - PANEL_EDGE;
        const int right = screen.x - PANEL_EDGE - (keep.x + keep.width + PANEL_GAP);
        const int side = std::max(left, right);
        if (below >= shortest || side < PANEL_MIN_SIDE_WIDTH) {
            const int width = std::min(m_homeSize.x, screen.x - 2 * PANEL_EDGE);
            const int height = std::min(m_homeSize.y, std::max(below, shortest));
            r = Rect((screen.x - width) / 2, screen.y - PANEL_EDGE - height, width, height);
        } else {
            // The side away from the partner, when there is room on it.
            bool onLeft = left >= right;
            if (m_partner.width > 0 && std::min(left, right) >= PANEL_MIN_SIDE_WIDTH)
                onLeft = 2 * m_partner.x + m_partner.width > 2 * keep.x + keep.width;
            const int width = std::min(m_homeSize.x, onLeft ? left : right);
            const int height = std::max(std::min(m_homeSize.y, screen.y - 2 * PANEL_EDGE), shortest);
            r = Rect(onLeft ? PANEL_EDGE : screen.x - PANEL_EDGE - width, screen.y - PANEL_EDGE - height,
                     width, height);
        }
    }
    m_text->setSize(m_text->getSize().x, m_homeTextHeight - (m_homeSize.y - r.height));
    m_widget->setPosition(r.x, r.y);
    m_widget->setSize(r.width, r.height);
}

void DialogueView::playSound(const char* name) {
    audio::play(0, name);
}

bool DialogueView::pressed(unsigned action) const {
    const base::Input* input = m_input ? m_input : base::Game::getInput();
    return input && input->isPressed(action);
}

bool DialogueView::holds(const script::Value& line) const {
    const script::Value& condition = line.get(ids().condition);
    script::Function* f = condition.getFunction();
    if (!f) return true;
    const script::Value& me = m_player ? m_player->getData() : script::Value::nullValue;
    const script::Value& npc = m_npc ? m_npc->getData() : script::Value::nullValue;
    return f->call(me, npc).toBool();
}

void DialogueView::run(const script::Value& line) {
    // The line is held here: the effect may change what refers to it.
    const script::Value keep = line;
    if (script::Function* f = keep.get(ids().effect).getFunction()) {
        const script::Value& me = m_player ? m_player->getData() : script::Value::nullValue;
        const script::Value& npc = m_npc ? m_npc->getData() : script::Value::nullValue;
        f->call(me, npc);
    }
}

bool DialogueView::follow(const script::Value& line, const script::Value& children) {
    // The lines without text passed through since the last text shown or answer chosen.
    if (m_length > 0)
        m_passed.clear();
    else
        m_passed.push_back(line);
    if (m_length == 0 && leadsNowhereNew(children)) {
        end();
        return false;
    }
    m_following = true;
    start(children, m_player, m_npc);
    m_following = false;
    return true;
}

bool DialogueView::leadsNowhereNew(const script::Value& children) const {
    const auto passed = [this](const script::Value& v) {
        for (const script::Value& p : m_passed)
            if (p.getRecord() == v.getRecord()) return true;
        return false;
    };
    // Only the other party's lines can follow by themselves; all of them passed already:
    // the conversation would go round without a word.
    for (const script::Value::Member& m : children) {
        const script::Value& next = *m.value;
        if (next.isObject() && next.get(ids().speaker).asInt() == partnerSpeaker && !passed(next))
            return false;
    }
    return true;
}

void DialogueView::linkPartners() {
    Object* player = m_player;
    Object* npc = m_npc;
    if (player) player->setTalkTarget(npc);
    if (npc) npc->setTalkTarget(player);
}

bool DialogueView::start(const script::Value& lines, Object* player, Object* npc) {
    if (!m_enabled) return false;
    const bool wasIdle = !m_npc;
    m_npc = npc;
    m_player = player;

    if (!m_following) m_passed.clear();

    // Members are copied first: a condition may change the list.
    std::vector<script::Value> candidates;
    const script::Value list = lines;
    {
        // The conditions run inside one context: they share one run budget, and what they
        // let go of is collected once when it closes instead of after every call.
        script::Context selection;
        for (const script::Value::Member& m : list) {
            const script::Value& line = *m.value;
            if (!line.isObject() || line.get(ids().speaker).asInt() != partnerSpeaker) continue;
            const script::Value keep = line;
            if (holds(keep)) candidates.push_back(keep);
        }
    }
    if (candidates.empty()) {
        end();
        return false;
    }
    m_current = candidates[static_cast<size_t>(rand()) % candidates.size()];
    const script::Value& text = m_current.get(ids().text);
    m_length = text.toBool() ? static_cast<int>(text.toString().length()) : 0;
    m_shown = 0;
    m_selected = 0;
    m_timer = 0;
    m_options.clear();
    if (m_length > 0 || wasIdle) m_text->setCaption(nullptr);
    for (unsigned i = firstAnswerRow; i < m_widget->getChildCount(); ++i)
        m_widget->getChild(i)->setVisible(false);
    showSpeaker(m_widget, m_npc);
    m_widget->setVisible(true);
    place(m_keepClear);
    return true;
}

int DialogueView::showOptions(const script::Value& lines) {
    m_options.clear();
    if (!m_enabled) return 0;
    const script::Value list = lines;
    script::Context selection; // one budget and one collection for all the conditions
    unsigned index = 0;
    for (const script::Value::Member& m : list) {
        const script::Value line = *m.value;
        const unsigned i = index++;
        if (!line.isObject() || line.get(ids().speaker).asInt() != playerSpeaker || !holds(line)) continue;
        const unsigned row = static_cast<unsigned>(m_options.size()) + firstAnswerRow;
        gui::Widget* w = m_widget->getChild(row);
        if (!w) {
            w = m_widget->getChild(firstAnswerRow)->clone();
            if (!w) break;
            w->setName(nullptr); // the model keeps its name
            m_widget->add(w);
        }
        w->setVisible(true);
        w->setSelected(false);
        if (auto* label = w->cast<gui::Label>()) {
            const script::Value& text = line.get(ids().text);
            label->setCaption(text.isNull() ? nullptr : text.toString().c_str());
        }
        m_options.push_back(i);
    }
    const unsigned unused = static_cast<unsigned>(m_options.size()) + firstAnswerRow;
    for (unsigned i = unused; i < m_widget->getChildCount(); ++i) m_widget->getChild(i)->setVisible(false);
    m_selected = -1;
    return static_cast<int>(m_options.size());
}

void DialogueView::select(int index) {
    const int count = static_cast<int>(m_options.size());
    // Nothing to choose among: no selection moves.
    if (!m_enabled || count == 0) return;
    if (index >= count) index = count - 1;
    if (index < 0) index = 0;
    if (index == m_selected) return;
    if (m_selected >= 0) {
        if (gui::Widget* old = m_widget->getChild(static_cast<unsigned>(m_selected) + firstAnswerRow))
            old->setSelected(false);
    }
    if (gui::Widget* row = m_widget->getChild(static_cast<unsigned>(index) + firstAnswerRow))
        row->setSelected(true);
    m_selected = index;
    playSound("blip");
}

void DialogueView::end() {
    Object* player = m_player;
    Object* npc = m_npc;
    m_current = script::Value();
    m_npc = nullptr;
    m_player = nullptr;
    if (player) player->setTalkTarget(nullptr);
    if (npc) npc->setTalkTarget(nullptr);
    if (!m_widget) return;
    // Hidden where the GUI file puts it, as a later view on the widget finds it.
    if (m_enabled) place(Rect());
    m_widget->setVisible(false);
}

bool DialogueView::update(float dt, bool keys) {
    if (!m_enabled || !m_widget->isVisible()) return false;
    place(m_keepClear); // the window may have changed its size
    const Ids& id = ids();
    m_timer -= dt;
    if (m_timer <= 0 && m_shown <= m_length) {
        if (m_length > 0) {
            const RefString text = m_current.get(id.text).toString();
            const char* s = text.c_str();
            const int length = static_cast<int>(text.length());
            // The caption shows the first m_shown characters: a tag in angle brackets that
            // begins with the newest one appears whole.
            if (m_shown > 0 && m_shown <= length && s[m_shown - 1] == '<') {
                const void* close = memchr(s + m_shown, '>', static_cast<size_t>(length - m_shown));
                m_shown = close ? static_cast<int>(static_cast<const char*>(close) - s) + 1 : length;
                if (m_shown > m_length) m_shown = m_length;
            }
            const std::string shown(s, static_cast<size_t>(std::min(m_shown, length)));
            m_text->setCaption(shown.c_str());
        }
        if (m_shown == m_length) {
            const script::Value line = m_current;
            run(line);
            linkPartners();
            const script::Value children = line.get(id.children);
            if (children.size() == 1 && children.isArray()) {
                const script::Value& only = children.get(0);
                if (only.get(id.speaker).asInt() == partnerSpeaker && only.isObject() && !only.has(id.text)) {
                    return follow(line, children);
                }
            }
            if (showOptions(children) == 0 && m_length == 0 && children.size() > 0) {
                return follow(line, children);
            }
        }
        m_timer += 0.05f;
        m_shown += 1;
    }

    // Keys that the console or a text field holds are not the conversation's.
    if (!keys) return true;
    if (pressed(Action::Up)) select(m_selected - 1);
    if (pressed(Action::Down)) select(m_selected + 1);
    if (!pressed(Action::Use) && !pressed(Action::Attack)) return true;

    // A line counts as typed once its end has been handled, so a confirm just before that
    // still runs the line's effect and offers its answers.
    if (m_shown <= m_length) {
        playSound("blip");
        m_shown = m_length;
        m_timer = 0;
    } else if (m_options.empty()) {
        playSound("blip");
        const script::Value children = m_current.get(id.children);
        start(children, m_player, m_npc);
    } else if (m_selected >= 0 && static_cast<size_t>(m_selected) < m_options.size()) {
        playSound("blip");
        const script::Value chosen =
            m_current.get(id.children).get(m_options[static_cast<size_t>(m_selected)]);
        run(chosen);
        linkPartners();
        start(chosen.get(id.children), m_player, m_npc);
    }
    return true;
}
