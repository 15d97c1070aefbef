#pragma once

// A sequence with the interface of a vector whose copies share their elements: each element is held through a
// shared pointer (into its own allocation, or into a block of values taken over whole), so copying the list
// copies one pointer per element, and a write through a copy clones only the element written (copy on write,
// element by element).
//
// A document's steps are held this way so that a run, an autosave or an export can keep reading the steps it
// took while the main thread edits its own copy: an edit then costs one pointer table, never all the steps.
// Growing the list moves pointers, not elements.
//
// Threads: a list is used by one thread at a time, like a vector; copies of it may live on other threads and be
// read there while the original is written. Reading through a const list never writes; reading through a
// non-const one may clone the element read.

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace Keyloom {

template <typename T>
class SharedList
{
    template <bool Const>
    class Iterator;

public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    SharedList() = default;
    SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}
    // Takes over the values of a vector without moving them: they stay in its buffer, which the elements share.
    SharedList(std::vector<T> items) { m_items = share(std::move(items)); }
    explicit SharedList(size_type count) : SharedList(std::vector<T>(count)) {}
    SharedList(size_type count, const T& value) : SharedList(std::vector<T>(count, value)) {}
    template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
    SharedList(It first, It last) : SharedList(std::vector<T>(first, last))
    {
    }

    size_type size() const noexcept { return m_items.size(); }
    bool empty() const noexcept { return m_items.empty(); }
    void reserve(size_type count) { m_items.reserve(count); }
    size_type capacity() const noexcept { return m_items.capacity(); }
    void clear() noexcept { m_items.clear(); }

    const T& operator[](size_type index) const { return *m_items[index]; }
    T& operator[](size_type index) { return own(index); }
    const T& at(size_type index) const { return *m_items.at(index); }
    T& at(size_type index)
    {
        if (index >= m_items.size())
            throw std::out_of_range("SharedList::at");
        return own(index);
    }
    const T& front() const { return *m_items.front(); }
    T& front() { return own(0); }
    const T& back() const { return *m_items.back(); }
    T& back() { return own(m_items.size() - 1); }

    iterator begin() noexcept { return {this, 0}; }
    iterator end() noexcept { return {this, difference_type(m_items.size())}; }
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, difference_type(m_items.size())}; }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    void push_back(const T& value) { m_items.push_back(std::make_shared<T>(value)); }
    void push_back(T&& value) { m_items.push_back(std::make_shared<T>(std::move(value))); }
    template <typename... Args>
    T& emplace_back(Args&&... args)
    {
        return *m_items.emplace_back(std::make_shared<T>(std::forward<Args>(args)...));
    }
    void pop_back() { m_items.pop_back(); }

    iterator insert(const_iterator at, const T& value) { return insertOne(at, std::make_shared<T>(value)); }
    iterator insert(const_iterator at, T&& value) { return insertOne(at, std::make_shared<T>(std::move(value))); }
    template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
    iterator insert(const_iterator at, It first, It last)
    {
        std::vector<std::shared_ptr<T>> added = share(std::vector<T>(first, last));
        m_items.insert(m_items.begin() + at.m_index, std::make_move_iterator(added.begin()),
                       std::make_move_iterator(added.end()));
        return {this, at.m_index};
    }
    iterator erase(const_iterator at) { return erase(at, at + 1); }
    iterator erase(const_iterator first, const_iterator last)
    {
        m_items.erase(m_items.begin() + first.m_index, m_items.begin() + last.m_index);
        return {this, first.m_index};
    }
    // Each new element default-constructed, as a vector's resize does (a step draws its own identifier).
    void resize(size_type count)
    {
        if (count <= m_items.size()) {
            m_items.resize(count);
            return;
        }
        std::vector<std::shared_ptr<T>> added = share(std::vector<T>(count - m_items.size()));
        m_items.insert(m_items.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    }
    void resize(size_type count, const T& value)
    {
        if (count <= m_items.size()) {
            m_items.resize(count);
            return;
        }
        std::vector<std::shared_ptr<T>> added = share(std::vector<T>(count - m_items.size(), value));
        m_items.insert(m_items.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    }

    // True when both hold the same values; shared elements are not compared.
    friend bool operator==(const SharedList& a, const SharedList& b)
    {
        if (a.m_items.size() != b.m_items.size())
            return false;
        for (size_type i = 0; i < a.m_items.size(); ++i) {
            if (a.m_items[i] != b.m_items[i] && !(*a.m_items[i] == *b.m_items[i]))
                return false;
        }
        return true;
    }
    friend bool operator==(const SharedList& a, const std::vector<T>& b)
    {
        if (a.size() != b.size())
            return false;
        for (size_type i = 0; i < b.size(); ++i) {
            if (!(a[i] == b[i]))
                return false;
        }
        return true;
    }

    std::vector<T> toVector() const { return std::vector<T>(begin(), end()); }

private:
    // The element to write: cloned first while another list still shares it.
    T& own(size_type index)
    {
        std::shared_ptr<T>& item = m_items[index];
        if (item.use_count() != 1) {
            item = std::make_shared<T>(std::as_const(*item));
        } else {
            // The other holders that let go of it did their reading before; see it before writing over it.
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *item;
    }

    // One block for many values: each element points into the vector and keeps all of it alive, so an element
    // is never the sole owner of its block and a write through it always clones it first (one element).
    static std::vector<std::shared_ptr<T>> share(std::vector<T> values)
    {
        std::vector<std::shared_ptr<T>> items;
        if (values.empty())
            return items;
        auto block = std::make_shared<std::vector<T>>(std::move(values));
        items.reserve(block->size());
        for (T& value : *block)
            items.emplace_back(block, &value);
        return items;
    }

    iterator insertOne(const_iterator at, std::shared_ptr<T> item)
    {
        m_items.insert(m_items.begin() + at.m_index, std::move(item));
        return {this, at.m_index};
    }

    template <bool Const>
    class Iterator
    {
        using List = std::conditional_t<Const, const SharedList, SharedList>;

    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<Const, const T&, T&>;
        using pointer = std::conditional_t<Const, const T*, T*>;

        Iterator() = default;
        Iterator(List* list, difference_type index) : m_list(list), m_index(index) {}
        // A mutable iterator converts to a const one, as a vector's does.
        template <bool Other, typename = std::enable_if_t<Const && !Other>>
        Iterator(const Iterator<Other>& other) : m_list(other.m_list), m_index(other.m_index)
        {
        }

        reference operator*() const { return (*m_list)[size_type(m_index)]; }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type offset) const { return (*m_list)[size_type(m_index + offset)]; }

        Iterator& operator++()
        {
            ++m_index;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++m_index;
            return before;
        }
        Iterator& operator--()
        {
            --m_index;
            return *this;
        }
        Iterator operator--(int)
        {
            Iterator before = *this;
            --m_index;
            return before;
        }
        Iterator& operator+=(difference_type offset)
        {
            m_index += offset;
            return *this;
        }
        Iterator& operator-=(difference_type offset)
        {
            m_index -= offset;
            return *this;
        }
        friend Iterator operator+(Iterator it, difference_type offset) { return it += offset; }
        friend Iterator operator+(difference_type offset, Iterator it) { return it += offset; }
        friend Iterator operator-(Iterator it, difference_type offset) { return it -= offset; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) { return a.m_index - b.m_index; }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.m_index == b.m_index; }
        // Spelled out: <compare> pulls in headers Qt's moc cannot read, and this header reaches moc.
        friend bool operator<(const Iterator& a, const Iterator& b) { return a.m_index < b.m_index; }
        friend bool operator>(const Iterator& a, const Iterator& b) { return a.m_index > b.m_index; }
        friend bool operator<=(const Iterator& a, const Iterator& b) { return a.m_index <= b.m_index; }
        friend bool operator>=(const Iterator& a, const Iterator& b) { return a.m_index >= b.m_index; }

    private:
        friend class SharedList;
        template <bool>
        friend class Iterator;

        List* m_list = nullptr;
        difference_type m_index = 0;
    };

    std::vector<std::shared_ptr<T>> m_items;
};

} // namespace Keyloom
